// Screenshots of the selection, for looking at it: on a desktop of its own (Xvfb with two
// monitors, openbox, xcompmgr), other programs' windows under the overlays of an area drag with
// its size labels and the bar in its holder, of window selection with a window lit up under the
// camera cursor, and of studio mode (the frame editor under the pointer, the other screen dimmed). An X
// screenshot leaves the pointer out, so the camera cursor is drawn into that one where the
// pointer is. The area drag is also taken without a compositing manager, and first over a bare
// desktop whose background xsetroot set on the root without publishing it.
//
//     tarvo-selection-shots <folder>     writes <folder>/select-{area,window,studio}.png,
//                                        <folder>/select-window-straddling.png (a window over both
//                                        monitors) and the plain ones, without a compositing
//                                        manager: <folder>/select-{area-bare,area,window-straddling}-plain.png

#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/DesktopShots.h"
#include "tests/video/controls/ControlsFakes.h"
#include "tests/video/selection/ShotDelegate.h"
#include "video/selection/CropController.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>

#include <cstdio>
#include <functional>

namespace {

using namespace tarvo;
using test::ShotDelegate;
using test::ui::PrivateDesktop;

// Starts a selection in `mode` with the pointer at `pointer`, runs `pose` (what the user does),
// waits until `shows` holds and saves the screen.
bool shoot(PrivateDesktop& desktop, video::SelectionMode mode, QPoint pointer, const std::function<void()>& pose,
           const std::function<bool()>& shows, const QString& path, bool drawCursor = false) {
    test::BarFixture bar;
    ShotDelegate delegate(*bar.bar);
    video::CropController::Dependencies deps;
    deps.openURL = [](const QUrl&) { return false; };
    video::CropController controller(std::move(deps));
    controller.setDelegate(&delegate);
    desktop.movePointer(pointer);
    controller.start(mode);
    if (pose) pose();
    const bool shown = test::waitUntil([&] {
        test::ui::syncQt();
        return shows();
    });
    QImage screen = desktop.screenshot();
    if (drawCursor && !screen.isNull()) {
        const auto cursor = video::WindowSelectorView::cameraCursor();
        QPainter painter(&screen);
        if (cursor) painter.drawPixmap(QCursor::pos() - cursor->hotSpot(), cursor->pixmap());
    }
    desktop.releaseButton(1);
    controller.stop();
    return test::saveShot(screen, path, shown);
}

}  // namespace

int main(int argc, char** argv) {
    return test::ui::runShotTool(argc, argv, [](PrivateDesktop& desktop, const QDir& folder) {
        // Waits for the overlays: the backdrop dimmed on the primary monitor.
        const QColor backdrop(0xd6, 0xd8, 0xdc);
        const auto dimmed = [&] { return desktop.pixelAt({340, 460}) != backdrop; };

        // The area drag: from (470, 70) to (731, 231), held; the bar under the pointer's first place.
        const QPoint dragFrom(470, 70), dragTo(731, 231);
        const auto drag = [&] {
            test::waitUntil(dimmed);
            desktop.movePointer(dragFrom);
            desktop.pressButton(1);
            desktop.movePointer(dragFrom + QPoint(100, 80));
            desktop.movePointer(dragTo);
        };
        const auto areaShows = [&] { return desktop.pixelAt(dragFrom - QPoint(1, 1)) == QColor(Qt::white); };

        // The bare desktop, one window on it, its background set as xsetroot sets it: on the root
        // window, published nowhere.
        QProcess setRoot;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(desktop.display()));
        setRoot.setProcessEnvironment(environment);
        setRoot.start(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), QStringLiteral("#3a6ea5")});
        if (!setRoot.waitForFinished() || setRoot.exitCode() != 0) {
            std::fprintf(stderr, "xsetroot did not set the background\n");
            return false;
        }
        const xcb_window_t lone = desktop.showManagedWindow({620, 200, 300, 240}, 0x2f80c8);
        bool ok = shoot(desktop, video::SelectionMode::crop, {600, 150}, drag, areaShows,
                        folder.filePath(QStringLiteral("select-area-bare-plain.png")));
        xcb_destroy_window(desktop.client().connection(), lone);
        desktop.client().sync();

        test::ui::showSampleWindows(desktop);
        ok &= shoot(desktop, video::SelectionMode::crop, {600, 150}, drag, areaShows,
                    folder.filePath(QStringLiteral("select-area-plain.png")));

        // A window straddling both monitors, lit on both with the pointer on the left one's part.
        const auto straddling = [&](const QString& name) {
            const QRect frame(180, 160, 280, 140);
            const QPoint onLeft(250, 230), onPrimary(400, 230);
            const xcb_window_t window = desktop.showManagedWindow(frame, 0x9a5cc8);
            const bool shot = shoot(
                desktop, video::SelectionMode::window, onLeft, {},
                [&] { return desktop.pixelAt(onLeft).blue() > 200 && desktop.pixelAt(onPrimary).blue() > 200; },
                folder.filePath(name), /*drawCursor=*/true);
            xcb_destroy_window(desktop.client().connection(), window);
            desktop.client().sync();
            return shot;
        };
        ok &= straddling(QStringLiteral("select-window-straddling-plain.png"));

        if (!(desktop.startCompositor() &&
              test::waitUntil([] { return plat::ui::OverlayDesktop::instance().isCompositing(); }))) {
            std::fprintf(stderr, "xcompmgr did not start\n");
            return false;
        }
        ok &= shoot(desktop, video::SelectionMode::crop, {600, 150}, drag, areaShows,
                    folder.filePath(QStringLiteral("select-area.png")));
        // The pointer on the picture window: it is lit in blue, the rest dimmed.
        const QPoint onPicture(800, 380);
        ok &= shoot(
            desktop, video::SelectionMode::window, onPicture, {},
            [&] { return desktop.pixelAt(onPicture).blue() > 200 && dimmed(); },
            folder.filePath(QStringLiteral("select-window.png")), /*drawCursor=*/true);
        ok &= shoot(desktop, video::SelectionMode::studio, {600, 150}, {}, dimmed,
                    folder.filePath(QStringLiteral("select-studio.png")));
        ok &= straddling(QStringLiteral("select-window-straddling.png"));
        return ok;
    });
}
