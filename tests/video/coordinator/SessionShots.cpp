// Screenshots of a recording in progress, for looking at the session windows: on a desktop of its
// own (Xvfb with two monitors, openbox), other programs' windows, then an area and a whole-display
// recording of the primary monitor (the frame window's dim and outline, the control window with
// the bar beside or inside the area), and an area over both monitors, once without and once with
// a compositing manager. The engine is a fake; the bar shows seven seconds of a one-minute recording.
//
//     tarvo-session-shots <folder>     writes <folder>/session-{area,whole,straddling}-{plain,composited}.png

#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/DesktopShots.h"
#include "tests/video/controls/ControlsFakes.h"
#include "tests/video/coordinator/SessionWindowsFakes.h"
#include "video/coordinator/RecordController.h"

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
    return test::saveShot(desktop.screenshot(), path, painted);
}

}  // namespace

int main(int argc, char** argv) {
    return test::ui::runShotTool(argc, argv, [](PrivateDesktop& desktop, const QDir& folder) {
        test::ui::showSampleWindows(desktop);
        const QRect area(470, 70, 400, 240);
        // A window's area over both monitors, most of it on the primary one.
        const QRect straddling(180, 160, 280, 140);
        bool ok = true;
        for (const bool compositing : {false, true}) {
            if (compositing && !(desktop.startCompositor() && test::waitUntil([] {
                                     return plat::ui::OverlayDesktop::instance().isCompositing();
                                 }))) {
                std::fprintf(stderr, "xcompmgr did not start\n");
                return false;
            }
            const QString kind = compositing ? QStringLiteral("composited") : QStringLiteral("plain");
            ok &= shoot(desktop, area, folder.filePath(QStringLiteral("session-area-%1.png").arg(kind)));
            ok &= shoot(desktop, kPrimary, folder.filePath(QStringLiteral("session-whole-%1.png").arg(kind)));
            ok &= shoot(desktop, straddling, folder.filePath(QStringLiteral("session-straddling-%1.png").arg(kind)));
        }
        return ok;
    });
}
