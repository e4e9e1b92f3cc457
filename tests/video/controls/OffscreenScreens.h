#pragma once

// Suites that need several screens without an X server. The offscreen platform reads its screens
// from a configuration file, which must be named before the application object exists, so such a
// suite brings its own main(): runTestsOnOffscreenScreens with screens of its choice, or the
// standard two screens below by linking tarvo_test_two_screens_main (with OWN_MAIN).

#include "tests/support/TempXdg.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarvo::test {

using OffscreenScreenList = std::vector<std::pair<QString, QRect>>;

// The standard two screens, in Qt's coordinates: the primary one, and a smaller one to its right
// and lower down, so that the global space (y up from the primary screen's bottom edge) and Qt's (y
// down from the top) differ on both. In the global space the second one is (1280, -168, 1024, 768).
constexpr QRect kPrimaryScreen(0, 0, 1280, 800);
constexpr QRect kSecondScreen(1280, 200, 1024, 768);
inline const OffscreenScreenList kTwoScreens{{QStringLiteral("PRIMARY"), kPrimaryScreen},
                                             {QStringLiteral("SECOND"), kSecondScreen}};

// The screens runTestsOnOffscreenScreens set up.
inline OffscreenScreenList& configuredOffscreenScreens() {
    static OffscreenScreenList screens;
    return screens;
}

// Qt's index-th screen; none past the last.
inline QScreen* screenAt(int index) {
    const auto screens = QGuiApplication::screens();
    return index >= 0 && index < screens.size() ? screens[index] : nullptr;
}

// Runs the suite's tests on the offscreen platform with `screens` (names and rectangles in Qt's
// coordinates, the first one primary, one point per pixel).
inline int runTestsOnOffscreenScreens(int argc, char** argv, const OffscreenScreenList& screens) {
    testing::InitGoogleTest(&argc, argv);
    configuredOffscreenScreens() = screens;
    QJsonArray list;
    for (const auto& [name, rect] : screens) {
        list.append(QJsonObject{{"name", name},
                                {"x", rect.x()},
                                {"y", rect.y()},
                                {"width", rect.width()},
                                {"height", rect.height()},
                                {"logicalDpi", 96},
                                {"logicalBaseDpi", 96},
                                {"dpr", 1}});
    }
    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(QJsonDocument(QJsonObject{{"screens", list}}).toJson());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

// A test on those screens (checked before it runs), with temporary XDG folders of its own.
class OffscreenScreensTest : public testing::Test {
protected:
    void SetUp() override {
        const OffscreenScreenList& expected = configuredOffscreenScreens();
        const auto screens = QGuiApplication::screens();
        ASSERT_EQ(screens.size(), static_cast<qsizetype>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(screens[static_cast<qsizetype>(i)]->geometry(), expected[i].second);
        }
    }

    TempXdg xdg;
};

}  // namespace tarvo::test
