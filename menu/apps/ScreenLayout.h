#pragma once

#include <vector>

namespace tarvo::menu {

// Every screen, in the platform's order, and the main one among them; a
// screen is known by its identity (a QScreen's address for the real ones).
struct ScreenLayout {
    std::vector<const void*> screens;
    const void* mainScreen = nullptr;
};

// The screens now. The main screen is the one of the window with keyboard
// focus, else the one under the mouse pointer, else the primary screen.
// Empty without a running QGuiApplication.
ScreenLayout currentScreenLayout();

}  // namespace tarvo::menu
