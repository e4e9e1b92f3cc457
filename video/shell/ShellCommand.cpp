/*
 * Runs a program directly, waits without a time limit for it to end, and turns its streams into
 * text: standard output becomes the answer, standard error the message of a thrown ShellError.
 */
#include "video/shell/ShellCommand.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

namespace tarvo::video {

ShellError::ShellError(QString description)
    : std::runtime_error(description.toStdString()), description_(std::move(description)) {}

QString decodeUtf8OrEmpty(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in the conversion to QString, so the type has to be spelled out: with
    // auto, hasError() would be asked before a single byte was decoded.
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

QString runShellCommand(const QString& program, const QStringList& arguments) {
    if (!QFileInfo(program).isAbsolute()) {
        throw ShellError(QStringLiteral("not an absolute program path: %1").arg(program));
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A child that reads its input gets end of file at once; waiting for input would hang the
    // unlimited wait below.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1)) {
        throw ShellError(process.errorString());
    }
    process.waitForFinished(-1);
    const QByteArray output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw ShellError(decodeUtf8OrEmpty(process.readAllStandardError()));
    }
    return decodeUtf8OrEmpty(output);
}

}  // namespace tarvo::video
