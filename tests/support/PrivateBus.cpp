/*
 * Starts a dbus-daemon from a configuration written into the temporary folder and takes its
 * address from the line it prints on standard output. Without that line the address stays empty,
 * which isRunning reports as not running. Connections are remembered by name, so the destructor
 * can close them before it stops the daemon.
 */
#include "tests/support/PrivateBus.h"

#include "tests/support/StopProcess.h"

#include <QFile>

namespace tarvo::test {

PrivateBus::PrivateBus() {
    const QString configPath = socketDir_.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        return;
    }
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                "<auth>EXTERNAL</auth><policy context=\"default\">"
                                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                "<allow own=\"*\"/></policy></busconfig>\n")
                     .arg(socketDir_.path())
                     .toUtf8());
    // Flushes the buffered text to disk before the daemon reads it.
    config.close();
    daemon_.setStandardInputFile(QProcess::nullDevice());
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With --nofork the daemon stays our direct child, so stopProcess acts on the real one.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath,
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kStartTimeoutMs)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    // Qt holds named connections in a process-wide table until they are disconnected by name.
    for (const QString& name : connectionNames_) {
        QDBusConnection::disconnectFromBus(name);
    }
    stopProcess(daemon_);
}

QDBusConnection PrivateBus::connect(const QString& connectionName) {
    connectionNames_.append(connectionName);
    return QDBusConnection::connectToBus(address_, connectionName);
}

}  // namespace tarvo::test
