// Screenshots of a recording in progress, for looking at the session windows: on a desktop of its
// own (Xvfb with two monitors, openbox), other programs' windows, then an area and a whole-display
// recording of the primary monitor (the frame window's dim and outline, the control window with
// the bar beside or inside the area), once without and once with a compositing manager. The
// engine is a fake; the bar shows seven seconds of a one-minute recording.
//
//     tarvo-session-shots <folder>     writes <folder>/session-{area,whole}-{plain,composited}.png

#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/video/controls/ControlsFakes.h"
#include "video/controls/RecordController.h"

#include <QApplication>
#include <QDir>
#include <QScreen>

#include <cstdio>

namespace {

using namespace tarvo;
using test::ui::PrivateDesktop;

constexpr QRect kPrimary = PrivateDesktop::kPrimaryMonitor;

// Records `area` (Qt coordinates) of the primary monitor and saves the screen once the windows show.
bool shoot(PrivateDesktop& desktop, const QRect& area, const QString& path) {
    test::BarFixture bar;
    test::FakeSessionWindows windows(bar.bar.get());
    video::RecordController::Dependencies deps;
    deps.alertPresenter = bar.alerts;
    deps.restorePreviousFrontmostApp = [] {};
    deps.maxRecordingTime = [] { return 60; };
    video::RecordController controller(std::move(deps));
    controller.setDelegate(&windows);
    const QRectF local(area.x() - kPrimary.x(), kPrimary.bottom() - area.bottom(), area.width(), area.height());
    controller.startRecordingOnScreen(plat::ui::orderedScreens().value(0), local);
    bar.bar->didStartRecording();
    bar.clock.set(7.4);
    bar.bar->updateProgressIndicator();
    const QPoint barPixel = controller.controlWindow()->frame().topLeft() + QPoint(4, 12);
    const bool painted = test::waitUntil([&] {
        test::ui::syncQt();
        return desktop.pixelAt(barPixel) == QColor(31, 31, 31) &&
               (area == kPrimary || desktop.pixelAt(area.topLeft() - QPoint(1, 1)) == QColor(Qt::white));
    });
    const QImage screen = desktop.screenshot();
    if (!painted || screen.isNull() || !screen.save(path)) {
        std::fprintf(stderr, "could not take %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvo-session-shots <folder>\n");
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
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    test::TempXdg xdg;  // the bar reads and writes settings; keep the user's own untouched

    // Other programs: a light backdrop, a document, a sidebar and a picture, across both monitors.
    desktop.showManagedWindow({0, 0, 960, 480}, 0xd6d8dc);
    desktop.showManagedWindow({360, 40, 420, 300}, 0xfafafa);
    desktop.showManagedWindow({360, 40, 90, 300}, 0x3a4a5c);
    desktop.showManagedWindow({620, 200, 300, 240}, 0x2f80c8);
    desktop.showManagedWindow({40, 140, 220, 160}, 0xe0a030);

    const QRect area(470, 70, 400, 240);
    bool ok = true;
    for (const bool compositing : {false, true}) {
        if (compositing && !(desktop.startCompositor() &&
                             test::waitUntil([] { return plat::ui::OverlayDesktop::instance().isCompositing(); }))) {
            std::fprintf(stderr, "xcompmgr did not start\n");
            return 1;
        }
        const QString kind = compositing ? QStringLiteral("composited") : QStringLiteral("plain");
        ok &= shoot(desktop, area, QDir(folder).filePath(QStringLiteral("session-area-%1.png").arg(kind)));
        ok &= shoot(desktop, kPrimary, QDir(folder).filePath(QStringLiteral("session-whole-%1.png").arg(kind)));
    }
    if (desktop.isCompositorOwned()) desktop.stopCompositor();
    return ok ? 0 : 1;
}
