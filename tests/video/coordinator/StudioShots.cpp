// Screenshots of studio framing and the webcam window, for looking at: on a desktop of its own
// (Xvfb with two monitors, openbox, xcompmgr), other programs' windows under the studio overlay with
// its frame, handles, size row and the bar beside the frame; the same frame locked to 16:9 and sized
// through the width field; the webcam window on a synthetic camera in the frame's corner; and the
// free frame without a compositing manager.
//
//     tarvo-studio-shots <folder>     writes <folder>/studio-{plain,free,16x9,camera}.png and
//                                     <folder>/camera-zoom.png (the webcam window, four times larger)

#include "platform/ui/OverlayDesktop.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/DesktopShots.h"
#include "tests/video/controls/ControlsFakes.h"
#include "tests/video/selection/ShotDelegate.h"
#include "tests/video/webcam/SyntheticCamera.h"
#include "video/selection/CropController.h"
#include "video/selection/StudioOverlayView.h"
#include "video/webcam/FaceCamViewController.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QRadialGradient>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

using namespace tarvo;
using test::ShotDelegate;
using test::ui::PrivateDesktop;

// A camera picture with someone in it: a head and shoulders before a wall.
QImage portrait() {
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wall(0, 0, 640, 0);
    wall.setColorAt(0, QColor(0x6b, 0x8f, 0xb5));
    wall.setColorAt(1, QColor(0xb8, 0xcf, 0xe0));
    painter.fillRect(image.rect(), wall);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3a, 0x4a, 0x68));
    painter.drawEllipse(QRectF(220, 250, 200, 180));
    QRadialGradient skin(QPointF(310, 150), 80);
    skin.setColorAt(0, QColor(0xf1, 0xc2, 0x9a));
    skin.setColorAt(1, QColor(0xc9, 0x93, 0x6c));
    painter.setBrush(skin);
    painter.drawEllipse(QRectF(262, 80, 116, 150));
    // A lamp on the left of the picture: it shows on the right in the mirrored preview.
    painter.setBrush(QColor(0xf5, 0xd0, 0x4a));
    painter.drawEllipse(QRectF(40, 60, 60, 60));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    return test::ui::runShotTool(argc, argv, [](PrivateDesktop& desktop, const QDir& folder) {
        test::ui::showSampleWindows(desktop);
        test::BarFixture bar;
        video::FaceCamViewController::Dependencies webcam;
        webcam.cameraSource = std::make_shared<test::SyntheticCameraSource>(portrait());
        video::FaceCamViewController faceCam(std::move(webcam));
        ShotDelegate delegate(*bar.bar, &faceCam);

        const auto studioView = [] {
            video::StudioOverlayView* found = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (!widget->isVisible()) continue;
                if (auto* view = widget->findChild<video::StudioOverlayView*>(); view && view->isVisible()) {
                    found = view;
                }
            }
            return found;
        };
        const auto shoot = [&](const QString& name, const std::function<void(video::StudioOverlayView&)>& pose,
                               const std::function<bool()>& shows) {
            video::CropController::Dependencies deps;
            deps.openURL = [](const QUrl&) { return false; };
            video::CropController controller(std::move(deps));
            controller.setDelegate(&delegate);
            desktop.movePointer({640, 240});
            controller.start(video::SelectionMode::studio);
            bool ready = test::waitUntil([&] { return studioView() != nullptr; });
            if (ready && pose) pose(*studioView());
            ready = ready && test::waitUntil([&] {
                        test::ui::syncQt();
                        return !shows || shows();
                    });
            // Let the last paint reach the screen.
            test::ui::syncQt();
            const QImage screen = desktop.screenshot();
            const bool saved = test::saveShot(screen, folder.filePath(name), ready);
            faceCam.hideCamera();
            controller.stop();
            return saved;
        };

        // The frame's outline at its default place on the primary monitor: (400, 80) to (880, 400).
        const auto framed = [&] { return desktop.pixelAt({400, 200}) == QColor(Qt::white); };
        bool ok = shoot(QStringLiteral("studio-plain.png"), {}, framed);

        if (!(desktop.startCompositor() &&
              test::waitUntil([] { return plat::ui::OverlayDesktop::instance().isCompositing(); }))) {
            std::fprintf(stderr, "xcompmgr did not start\n");
            return false;
        }
        ok &= shoot(QStringLiteral("studio-free.png"), {}, framed);
        const auto lockTo16by9 = [](video::StudioOverlayView& view) {
            emit view.aspectRatioPopup()->activated(4);
            QLineEdit* width = view.widthField();
            width->setFocus();
            width->selectAll();
            QTest::keyClicks(width, QStringLiteral("400"));
            QTest::keyClick(width, Qt::Key_Return);
        };
        ok &= shoot(QStringLiteral("studio-16x9.png"), lockTo16by9, framed);

        QImage zoom;
        ok &= shoot(
            QStringLiteral("studio-camera.png"),
            [&](video::StudioOverlayView& view) {
                lockTo16by9(view);
                faceCam.toggleCamera(true, nullptr, delegate.frame, std::nullopt);
            },
            [&] {
                auto* window = faceCam.cameraWindow();
                if (!window || !window->isVisible() || window->cameraPreview()->frame().isNull()) return false;
                zoom = desktop.screenshot().copy(window->frame().adjusted(-20, -20, 20, 20));
                return true;
            });
        if (!zoom.isNull()) {
            ok &= test::saveShot(zoom.scaled(zoom.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation),
                                 folder.filePath(QStringLiteral("camera-zoom.png")), true);
        }
        return ok;
    });
}
