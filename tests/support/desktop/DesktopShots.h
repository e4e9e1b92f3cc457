#pragma once

// What the screenshot tools share (tarvo-session-shots, tarvo-selection-shots): their main() on a
// desktop of their own, the other programs' windows under the product's, and saving a shot.

#include "tests/support/desktop/PrivateDesktop.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <functional>

namespace tarvo::test::ui {

// The main() of a screenshot tool, `<program> <folder>`: sets the desktop up and points Qt at it
// before the application object exists, makes the folder, keeps the user's settings untouched
// (temporary XDG folders) and runs `take`. Exits 0 when `take` answered true.
int runShotTool(int argc, char** argv, const char* program,
                const std::function<bool(PrivateDesktop&, const QDir&)>& take);

// Other programs across both monitors: a light backdrop, a document, a sidebar, a picture and a
// window on the left monitor.
void showSampleWindows(PrivateDesktop& desktop);

// Saves `image` to `path` when `ready` (what the shot waited for came) and prints the path;
// otherwise, or when it cannot be saved, says so on standard error and answers false.
bool saveShot(const QImage& image, const QString& path, bool ready);

}  // namespace tarvo::test::ui
