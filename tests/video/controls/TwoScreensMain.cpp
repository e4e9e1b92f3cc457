// The main() of a suite on the offscreen platform with two screens (tarvo_test_two_screens_main).
#include "tests/video/controls/TwoScreens.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Two screens from the offscreen platform's configuration, set before the application exists.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    using tarvo::test::kPrimaryScreen;
    using tarvo::test::kSecondScreen;
    file.write(QStringLiteral(R"({"screens": [
        {"name": "PRIMARY", "x": %1, "y": %2, "width": %3, "height": %4, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "SECOND", "x": %5, "y": %6, "width": %7, "height": %8, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})")
                   .arg(kPrimaryScreen.x())
                   .arg(kPrimaryScreen.y())
                   .arg(kPrimaryScreen.width())
                   .arg(kPrimaryScreen.height())
                   .arg(kSecondScreen.x())
                   .arg(kSecondScreen.y())
                   .arg(kSecondScreen.width())
                   .arg(kSecondScreen.height())
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
