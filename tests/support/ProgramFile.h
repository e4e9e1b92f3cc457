#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tarvo::test {

// Writes `content` (a script with its "#!" line, or anything else a test wants the system to try to
// run) to `path`, readable, writable and runnable by its owner only: a fake of a tool the code
// under test starts. False when it could not be written.
inline bool writeProgram(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace tarvo::test
