// The main() of the launch helper's suites: each test process gets a session
// bus of its own, started before anything connects and named in
// DBUS_SESSION_BUS_ADDRESS for this process and every program it starts. The
// tests own Tarvo Menu's real bus names (release and development) on it, so
// they need no lock against other suites, and CTest's one process per test
// gives each test a fresh bus.
#include "tests/support/StopProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// How long the bus daemon may take to print its address (milliseconds): it
// does so within milliseconds; this only bounds one that never starts.
constexpr int kBusStartTimeoutMs = 10'000;

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    QTemporaryDir socketDir;
    QProcess daemon;
    daemon.setStandardInputFile(QProcess::nullDevice());
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                  QStringLiteral("--address=unix:dir=") + socketDir.path()});
    while (!daemon.canReadLine() && daemon.waitForReadyRead(kBusStartTimeoutMs)) {
    }
    const QByteArray address = daemon.readLine().trimmed();
    if (address.isEmpty()) {
        std::fprintf(stderr, "The test's own session bus (dbus-daemon) did not start.\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    int result = 0;
    {
        QCoreApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    tarvo::test::stopProcess(daemon);
    return result;
}
