#include "tests/support/desktop/DesktopShots.h"

#include "tests/support/TempXdg.h"

#include <QApplication>

#include <cstdio>

namespace tarvo::test::ui {

int runShotTool(int argc, char** argv, const char* program,
                const std::function<bool(PrivateDesktop&, const QDir&)>& take) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", program);
        return 2;
    }
    PrivateDesktop desktop;
    if (!desktop.isReady()) {
        std::fprintf(stderr, "The private desktop (Xvfb, monitors, openbox) did not come up.\n");
        return 1;
    }
    qputenv("DISPLAY", desktop.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());
    TempXdg xdg;  // the bar reads and writes settings; keep the user's own untouched
    const bool ok = take(desktop, folder);
    if (desktop.isCompositorOwned()) desktop.stopCompositor();
    return ok ? 0 : 1;
}

void showSampleWindows(PrivateDesktop& desktop) {
    desktop.showManagedWindow({0, 0, 960, 480}, 0xd6d8dc);
    desktop.showManagedWindow({360, 40, 420, 300}, 0xfafafa);
    desktop.showManagedWindow({360, 40, 90, 300}, 0x3a4a5c);
    desktop.showManagedWindow({620, 200, 300, 240}, 0x2f80c8);
    desktop.showManagedWindow({40, 140, 220, 160}, 0xe0a030);
}

bool saveShot(const QImage& image, const QString& path, bool ready) {
    if (!ready || image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not take %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace tarvo::test::ui
