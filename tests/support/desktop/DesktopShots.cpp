/*
 * Checks the arguments, brings the desktop up, runs the caller's function and turns the outcome
 * into an exit code: 2 for unusable arguments, 1 when the desktop or the function fails, 0
 * otherwise.
 */
#include "tests/support/desktop/DesktopShots.h"

#include "tests/support/TempXdg.h"

#include <QApplication>

#include <cstdio>

namespace tarvo::test::ui {

int runShotTool(int argc, char** argv, const std::function<bool(PrivateDesktop&, const QDir&)>& take,
                ShotDesktop options) {
    const auto arguments = shotArguments(argc, argv);
    if (!arguments) return 2;
    PrivateDesktop desktop;
    if (!desktop.isReady() || (options.trayHost && !desktop.startTrayHost())) {
        std::fprintf(stderr, "The private desktop (Xvfb, monitors, openbox%s) did not come up.\n",
                     options.trayHost ? ", trayer" : "");
        return 1;
    }
    qputenv("DISPLAY", desktop.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Declared after desktop and so destroyed before it: Qt closes its connection while the X
    // server still runs.
    QApplication application(argc, argv);
    const QDir folder(arguments->folder);
    TempXdg xdg;  // the bar reads and writes settings; keep the user's own untouched
    const bool ok = take(desktop, folder);
    if (desktop.isCompositorOwned()) desktop.stopCompositor();
    return ok ? 0 : 1;
}

// The first rectangle covers the area of all the later ones, so the order of the calls matters.
void showSampleWindows(PrivateDesktop& desktop) {
    desktop.showManagedWindow({0, 0, 960, 480}, 0xd6d8dc);
    desktop.showManagedWindow({360, 40, 420, 300}, 0xfafafa);
    desktop.showManagedWindow({360, 40, 90, 300}, 0x3a4a5c);
    desktop.showManagedWindow({620, 200, 300, 240}, 0x2f80c8);
    desktop.showManagedWindow({40, 140, 220, 160}, 0xe0a030);
}

}  // namespace tarvo::test::ui
