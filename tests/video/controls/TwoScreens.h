#pragma once

// The offscreen platform with two screens, for suites that link tarvo_test_two_screens_main: the
// primary one, and a smaller one to its right and lower down, so that the global space (y up from
// the primary screen's bottom edge) and Qt's (y down from the top) differ on both. The suite's
// main() gives them to the platform through its configuration file before the application object
// exists.

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace tarvo::test {

// The screens of the offscreen platform, in Qt's coordinates; the first is the primary one.
constexpr QRect kPrimaryScreen(0, 0, 1280, 800);
constexpr QRect kSecondScreen(1280, 200, 1024, 768);

inline QScreen* screenAt(int index) {
    const auto screens = QGuiApplication::screens();
    return index < screens.size() ? screens[index] : nullptr;
}

}  // namespace tarvo::test
