#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace tarvo::video {

// A command that ended with a status other than 0 (or could not be run):
// what it wrote to its error stream, as UTF-8 (empty when that is not UTF-8).
class ShellError : public std::runtime_error {
public:
    explicit ShellError(QString description);
    const QString& description() const { return description_; }

private:
    QString description_;
};

// Runs `program`, which must be an absolute path (no search path is consulted,
// so nothing earlier on PATH can stand in for it), with the arguments as an
// argument vector (no shell), and waits for it to end. Both output streams are
// read while it runs, so a child that writes a lot never blocks. Answers its
// standard output as UTF-8 (empty when that is not UTF-8); throws ShellError
// when it cannot be started, dies from a signal or exits with a status other than 0.
QString runShellCommand(const QString& program, const QStringList& arguments);

// Bytes as UTF-8 text; empty when they are not valid UTF-8.
QString decodeUtf8OrEmpty(const QByteArray& bytes);

}  // namespace tarvo::video
