#pragma once

// What the screenshot tools that run on a desktop of their own share (tarvo-session-shots,
// tarvo-selection-shots, tarvo-studio-shots, tarvo-menu-shots, tarvo-menu-window-shots): their
// main() and the other programs' windows under the product's. They save with ShotFile.h.

#include "tests/support/ShotFile.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QDir>

#include <functional>

namespace tarvo::test::ui {

struct ShotDesktop {
    bool trayHost = false;  // trayer along the top of the primary monitor
};

// The main() of a screenshot tool, `<program> <folder>`: sets the desktop up and points Qt at it
// before the application object exists, makes the folder, keeps the user's settings untouched
// (temporary XDG folders) and runs `take`. Exits 0 when `take` answered true.
int runShotTool(int argc, char** argv, const std::function<bool(PrivateDesktop&, const QDir&)>& take,
                ShotDesktop options = {});

// Other programs across both monitors: a light backdrop, a document, a sidebar, a picture and a
// window on the left monitor.
void showSampleWindows(PrivateDesktop& desktop);

}  // namespace tarvo::test::ui
