// The webcam window on a synthetic camera: where it goes (the four placement rules, following the
// pointer, a drag), showing, hiding and showing again with its camera, a hide that comes before the
// window was due in front, switching and losing cameras, and the round mirrored preview by pixels.

#include "platform/ui/OverlayWindow.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/support/Wait.h"
#include "tests/video/webcam/SyntheticCamera.h"
#include "video/capture/ScreenCapture.h"
#include "video/webcam/FaceCamViewController.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace tarvo::video;
using tarvo::test::SyntheticCameraSource;
using tarvo::test::waitUntil;

// The two colours twoColourFrame() paints, so a pixel tells which half of the picture it came
// from.
const QColor kRed(0xd0, 0x30, 0x30);
const QColor kBlue(0x30, 0x50, 0xd0);

// Allows a difference of up to 11 per channel, which absorbs rounding when the picture is scaled,
// but wants full opacity, so a half-covered pixel on the circle's edge is no match.
bool near(const QColor& actual, const QColor& expected) {
    return std::abs(actual.red() - expected.red()) < 12 && std::abs(actual.green() - expected.green()) < 12 &&
           std::abs(actual.blue() - expected.blue()) < 12 && actual.alpha() == 255;
}

// Paints the widget over transparent pixels. The empty render flags leave out the window
// background that render() draws by default; with it the corners could come out opaque and the
// checks of their alpha would mean nothing.
QImage rendered(QWidget* view) {
    QImage image(view->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view->render(&image, {}, {}, QWidget::RenderFlags());
    return image;
}

class FaceCamViewControllerTest : public testing::Test {
protected:
    // Built on first use and then kept for the whole test. The pointer is read from the fixture's
    // field through a lambda, so a test does not depend on where the real cursor is.
    FaceCamViewController& controller() {
        if (!controller_) {
            FaceCamViewController::Dependencies deps;
            deps.cameraSource = source;
            deps.mouseLocation = [this] { return mouse; };
            controller_ = std::make_unique<FaceCamViewController>(std::move(deps));
        }
        return *controller_;
    }
    void show(const std::optional<QRectF>& captureRect = QRectF(100, 100, 800, 600)) {
        controller().toggleCamera(true, QGuiApplication::primaryScreen(), captureRect, std::nullopt);
    }
    TRCameraWindow* window() { return controller().cameraWindow(); }
    QPointF origin() { return window()->frameRect().topLeft(); }

    std::shared_ptr<SyntheticCameraSource> source = std::make_shared<SyntheticCameraSource>();
    QPointF mouse{600, 400};

private:
    // Declared last, so it is destroyed first, while the pointer position its lambda reads is
    // still alive.
    std::unique_ptr<FaceCamViewController> controller_;
};

TEST_F(FaceCamViewControllerTest, TheWindowGoesByThePointerTheAreaOrTheControlWindow) {
    const QRectF area(100, 100, 800, 600);
    const QRectF controlWindow(500, 300, 400, 44);
    // Before a window exists the pointer never places it, whatever the placement.
    controller().updateLocation(CameraLocationType::followMouse, area, controlWindow);
    // The area's top right corner with a margin of 10, for a window 160 wide: x = 100 + 800 - 160
    // - 10 = 730, y = 100 + 10 = 110.
    EXPECT_EQ(controller().cameraOrigin(area, controlWindow), QPointF(730, 110));
    // With no area the control window decides: x = 500 + 400 + 10 = 910 and y = 300 - 160 - 10 =
    // 130, so the bottom edge ends 10 points above it.
    EXPECT_EQ(controller().cameraOrigin(std::nullopt, controlWindow), QPointF(910, 130));
    EXPECT_EQ(controller().cameraOrigin(std::nullopt, std::nullopt), QPointF(0, 0));
    EXPECT_EQ(window(), nullptr) << "a placement alone makes no window";
    controller().changeCamera(source->devices().back());
    EXPECT_EQ(window(), nullptr);

    show(area);
    ASSERT_NE(window(), nullptr);
    // The placement chosen before the window existed holds for it: 10 points right of the pointer,
    // its top edge 10 points below it.
    EXPECT_EQ(controller().cameraOrigin(area, controlWindow), QPointF(610, 230));
    // cameraOrigin() computes a place and origin() reads where the window is; both must agree.
    // From the pointer (600, 400): x = 600 + 10 = 610 and y = 400 - 160 - 10 = 230.
    EXPECT_EQ(origin(), QPointF(610, 230));
    EXPECT_TRUE(window()->isFollowingMouse());
    controller().updateLocation(CameraLocationType::corner, area, controlWindow);
    EXPECT_FALSE(window()->isFollowingMouse());
    EXPECT_EQ(origin(), QPointF(730, 110));
    EXPECT_EQ(window()->frameRect().size(), QSizeF(160, 160));
}

TEST_F(FaceCamViewControllerTest, FollowingPutsTheTopLeftCornerOnEveryPointerMoveTheProgramGets) {
    show();
    controller().updateLocation(CameraLocationType::followMouse, QRectF(100, 100, 800, 600), std::nullopt);
    // The move goes to a widget unrelated to the camera window, so the window can follow only if
    // it learns of events meant for others.
    QWidget other;
    other.resize(300, 300);
    // Differs from the fixture's pointer, which stays at (600, 400), so the frame can land here
    // only through the event's global position.
    const QPointF pointer(250, 180);
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), pointer, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&other, &move);
    EXPECT_EQ(window()->frame().topLeft(), pointer.toPoint());

    controller().updateLocation(CameraLocationType::corner, QRectF(100, 100, 800, 600), std::nullopt);
    const QRect corner = window()->frame();
    QMouseEvent later(QEvent::MouseMove, QPointF(40, 40), QPointF(400, 300), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&other, &later);
    EXPECT_EQ(window()->frame(), corner) << "the corner placement no longer follows";
}

TEST_F(FaceCamViewControllerTest, ADragCentresTheWindowOnThePointer) {
    show();
    ASSERT_TRUE(waitUntil([&] { return window()->isVisible(); }));
    const QPoint inside(80, 80);
    const QPointF grabbed = window()->cameraPreview()->mapToGlobal(QPointF(inside));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(inside), grabbed, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window()->cameraPreview(), &press);
    const QPointF to = grabbed + QPointF(35, -20);
    QMouseEvent move(QEvent::MouseMove, QPointF(inside), to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window(), &move);
    // QRectF gives the true middle: for a 160-wide frame starting at 0 it is 80, while
    // QRect::center() would give 79.
    EXPECT_EQ(QRectF(window()->frame()).center(), to);
}

TEST_F(FaceCamViewControllerTest, ShowHideShowKeepsOneWindowAndRunsTheCameraOnlyWhileShown) {
    show();
    TRCameraWindow* first = window();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), ScreenCapture::kCameraWindowTitle);
    EXPECT_EQ(first->level(), plat::ui::window_level::aboveOverlay);
    EXPECT_FALSE(first->isVisible()) << "in front only after its camera started";
    ASSERT_TRUE(waitUntil([&] { return first->isVisible(); }));
    EXPECT_EQ(source->running(), 1);
    ASSERT_TRUE(waitUntil([&] { return !first->cameraPreview()->frame().isNull(); }));

    controller().hideCamera();
    EXPECT_FALSE(first->isVisible());
    // The camera is stopped on its own queue, so the count is read once that queue has caught up
    // with the hide.
    first->syncWithCameraQueue();
    EXPECT_EQ(source->running(), 0);

    show();
    EXPECT_EQ(window(), first);
    ASSERT_TRUE(waitUntil([&] { return first->isVisible(); }));
    EXPECT_EQ(source->running(), 1);
    EXPECT_EQ(source->started(), (std::vector<QString>{"synthetic-0", "synthetic-0"}));
    controller().toggleCamera(false, nullptr, std::nullopt, std::nullopt);
    first->syncWithCameraQueue();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(source->running(), 0);
}

// The camera is slow to start and the user switches it off meanwhile: the stop comes after the
// start on the same queue, and the window that was due in front stays hidden.
TEST_F(FaceCamViewControllerTest, AHideBeforeTheWindowCameForwardKeepsItHiddenAndTheCameraOff) {
    source->holdStarts(true);
    show();
    // Makes sure the start is already blocked inside the source before the hide; otherwise the
    // hide could overtake it and a different order would be tested.
    source->waitForStartsAsked(1);
    controller().hideCamera();
    // Released before the sync, which would otherwise wait behind the held start.
    source->holdStarts(false);
    window()->syncWithCameraQueue();
    EXPECT_EQ(source->running(), 0) << "a camera switched off is never left running";
    // Waits past the delay after which the window is brought in front, plus some slack, so a late
    // timer would be caught.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return window()->isVisible(); },
                                                 TRCameraWindow::kOrderFrontDelay + tarvo::test::kSchedulingSlack));

    // Shown, hidden and shown again at once: the last show wins.
    show();
    controller().hideCamera();
    show();
    ASSERT_TRUE(waitUntil([&] { return window()->isVisible(); }));
    window()->syncWithCameraQueue();
    EXPECT_EQ(source->running(), 1);
}

TEST_F(FaceCamViewControllerTest, ACameraThatCannotStartLeavesTheOneInUse) {
    show();
    ASSERT_TRUE(waitUntil([&] { return window()->isVisible(); }));
    const auto& devices = source->devices();
    controller().changeCamera(devices[1]);
    window()->syncWithCameraQueue();
    EXPECT_EQ(source->started().back(), "synthetic-1");
    // A stream leaves the count when it is destroyed, so 1 means the second camera replaced the
    // first instead of joining it.
    EXPECT_EQ(source->running(), 1) << "the old camera stopped";
    EXPECT_EQ(window()->currentCamera(), devices[1]);

    source->refuse("synthetic-0");
    controller().changeCamera(devices[0]);
    window()->syncWithCameraQueue();
    EXPECT_EQ(window()->currentCamera(), devices[1]);
    EXPECT_EQ(source->running(), 1);

    // Chosen while hidden: used at the next show.
    controller().hideCamera();
    controller().changeCamera(source->devices()[0]);
    window()->syncWithCameraQueue();
    EXPECT_EQ(source->running(), 0);
    // synthetic-0 is still refused here and yet becomes current: while hidden, the choice must not
    // depend on a start that succeeds.
    EXPECT_EQ(window()->currentCamera(), devices[0]);
}

TEST_F(FaceCamViewControllerTest, AnUnpluggedCameraDarkensTheCircleAndTheNextShowStartsItAgain) {
    show();
    TRCameraWindow* shown = window();
    // A picture has to be there first, or the empty frame awaited after the failure would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return !shown->cameraPreview()->frame().isNull(); }));
    source->failRunning();
    ASSERT_TRUE(waitUntil([&] { return shown->cameraPreview()->frame().isNull(); }));
    controller().hideCamera();
    show();
    shown->syncWithCameraQueue();
    EXPECT_EQ(source->started().size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return !shown->cameraPreview()->frame().isNull(); }));
}

// The picture is mirrored (its red left half shows on the right), fills the circle (the picture's
// middle), and the corners stay clear; the circle's edge is antialiased.
TEST(CameraPreviewViewTest, ShowsThePictureMirroredFilledAndRound) {
    CameraPreviewView preview;
    preview.resize(160, 160);
    const QImage empty = rendered(&preview);
    EXPECT_EQ(empty.pixelColor(80, 80).rgb(), CameraPreviewView::kEmptyColor.rgb());
    // (2, 2) is about 110 pixels from the centre, well outside the radius of 80.
    EXPECT_EQ(empty.pixelColor(2, 2).alpha(), 0);

    preview.setFrame(tarvo::test::twoColourFrame());
    const QImage image = rendered(&preview);
    // A 16:9 picture that covers a square loses its sides, and the seam between the colours stays
    // at the middle, x = 80. These two points lie 50 pixels to either side of it.
    EXPECT_TRUE(near(image.pixelColor(30, 80), kBlue));
    EXPECT_TRUE(near(image.pixelColor(130, 80), kRed));
    EXPECT_TRUE(near(image.pixelColor(80, 4), kBlue) || near(image.pixelColor(80, 4), kRed)) << "filled to the edge";
    for (const QPoint corner : {QPoint(2, 2), QPoint(157, 2), QPoint(2, 157), QPoint(157, 157)}) {
        EXPECT_EQ(image.pixelColor(corner).alpha(), 0);
    }
    // Row 20 lies about 60 pixels above the centre, so the circle's edge crosses it near x = 80 -
    // 53 = 27 and x = 80 + 53 = 133. One partly covered pixel at each crossing gives the 2
    // expected.
    int partial = 0;
    for (int x = 0; x < 160; ++x) {
        const int alpha = image.pixelColor(x, 20).alpha();
        if (alpha > 0 && alpha < 255) ++partial;
    }
    EXPECT_GE(partial, 2) << "the circle's edge is antialiased";
}

}  // namespace
