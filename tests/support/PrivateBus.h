#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tarvo::test {

// A session bus of the test's own: a dbus-daemon listening in a temporary folder of its own,
// started when the object is made and stopped when it goes. Anyone may own any name on it, and it
// starts no service by activation (it has no service folders), so a name the test does not own
// stays unowned. Names owned and objects registered on it are seen by no other test.
class PrivateBus {
public:
    // How long the daemon may take to print its address (milliseconds): it does so within
    // milliseconds; this only bounds one that never starts.
    static constexpr int kStartTimeoutMs = 10'000;

    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False when the daemon did not start.
    bool isRunning() const { return !address_.isEmpty(); }
    // The address for DBUS_SESSION_BUS_ADDRESS.
    const QString& address() const { return address_; }

    // Opens another connection (a separate peer on the bus) under `connectionName`, closed when the
    // bus goes.
    QDBusConnection connect(const QString& connectionName);

private:
    QTemporaryDir socketDir_;
    QProcess daemon_;
    QString address_;
    QStringList connectionNames_;
};

}  // namespace tarvo::test
