// The main() of the launch helper's suites: each test process gets a session
// bus of its own, started before anything connects and named in
// DBUS_SESSION_BUS_ADDRESS for this process and every program it starts. The
// tests own Tarvo Menu's real bus names (release and development) on it, so
// they need no lock against other suites, and CTest's one process per test
// gives each test a fresh bus.
#include "tests/support/PrivateBus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    const tarvo::test::PrivateBus bus;
    if (!bus.isRunning()) {
        std::fprintf(stderr, "The test's own session bus (dbus-daemon) did not start.\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
