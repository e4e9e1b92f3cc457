#include "tests/support/SmallDisk.h"

#include <QApplication>

#include <gtest/gtest.h>

// The suites that fill a disk: a small disk of the program's own is made before anything else
// (SmallDisk.h), and then the tests run as in the other widget suites. 32 MiB hold the few seconds
// a test records before it fills the disk on purpose, many times over.
int main(int argc, char** argv) {
    tarvo::test::makeSmallDisk(32 * 1024 * 1024);
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
