// Where the control bar's holder stands during a selection, on a desktop of the suite's own
// (Xvfb, openbox, with and without xcompmgr), built into the suite at 1× and into the one at a
// scale factor of 2, where the desktop is twice as large in pixels and the same in points: it
// covers neither the hint to drag that another program shows above the overlays nor the size
// labels of the area being dragged.

#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/OverlayWindow.h"
#include "platform/ui/ScreenGeometry.h"
#include "platform/x11/OverlaySupport.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/video/selection/CropOnDesktop.h"
#include "tests/video/selection/SelectionFakes.h"
#include "tests/video/shell/SessionFakes.h"
#include "video/selection/CropController.h"

#include <QScreen>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarvo::video;
using plat::ui::OverlayDesktop;
using tarvo::test::describe;
using tarvo::test::FakeCropDelegate;
using tarvo::test::SessionEnds;
using tarvo::test::waitUntil;
using tarvo::test::ui::describe;
using tarvo::test::ui::near;
using tarvo::test::ui::PrivateDesktop;
using tarvo::test::ui::syncQt;

const QColor kBarColor(31, 31, 31);
const QColor kHintColor(0xc8, 0x2f, 0x80);
// The hint's size, points: at least this, centred on the primary monitor.
constexpr QSize kHintSize{369, 60};

class TARVO_SCALED_SUITE(BarPlacementTest) : public tarvo::test::CropOnDesktopTest {
protected:
    void SetUp() override {
        CropOnDesktopTest::SetUp();
        if (HasFatalFailure()) return;
        primary_ = plat::ui::orderedScreens().value(0)->geometry();
        ASSERT_EQ(primary_.size(), PrivateDesktop::kPrimaryMonitor.size());
    }

    // A point of the primary monitor, in points from its top-left corner, as a root pixel.
    QPoint root(QPoint onPrimary) const { return desktop_->primaryMonitor().topLeft() + onPrimary * desktop_->scale(); }
    QRect root(const QRect& onPrimary) const {
        return {root(onPrimary.topLeft()), onPrimary.size() * desktop_->scale()};
    }

    // Starts the selection with the pointer at `pointer` (points on the primary monitor); the bar
    // painted dark, as the real one is.
    void start(QPoint pointer) {
        desktop().movePointer(root(pointer));
        ASSERT_TRUE(waitUntil([&] { return plat::ui::mouseLocation() != QPointF(); }));
        controller_->start(SelectionMode::crop);
        ASSERT_NE(delegate_.bar, nullptr);
        delegate_.bar->setAutoFillBackground(true);
        QPalette palette = delegate_.bar->palette();
        palette.setColor(QPalette::Window, kBarColor);
        delegate_.bar->setPalette(palette);
        syncQt();
        const auto window = static_cast<xcb_window_t>(controller_->screenOverlays().front().window->winId());
        ASSERT_TRUE(waitUntil([&] { return desktop().isViewable(window); }));
    }

    // The holder where the screen shows it, points on the primary monitor.
    QRect holder() const {
        const QWidget* view = controller_->recordingOverlay()->draggableView;
        return QRect(view->mapToGlobal(QPoint()) - primary_.topLeft(), view->size());
    }

    // The other program's hint: above the overlays, centred on the primary monitor.
    QRect showHint() {
        if (hintWindow_ != XCB_NONE) xcb_destroy_window(desktop().client().connection(), hintWindow_);
        const QRect hint(QPoint(primary_.width() - kHintSize.width(), primary_.height() - kHintSize.height()) / 2,
                         kHintSize);
        xcb_connection_t* connection = desktop().client().connection();
        const xcb_window_t window =
            desktop().client().createWindow(root(hint), kHintColor.rgb() & 0xffffff, XCB_NONE, true);
        plat::x11::publishWindowLevel(connection, window, plat::ui::window_level::popUp);
        xcb_map_window(connection, window);
        desktop().client().sync();
        hintWindow_ = window;
        return hint;
    }

    bool barShowsAt(const QRect& frame) { return near(desktop().pixelAt(root(frame.center())), kBarColor, 6); }

    SessionEnds ends_;
    QRect primary_;

private:
    xcb_window_t hintWindow_ = XCB_NONE;
};

// The pointer where the bar, 150 points below it, would lie on the hint's middle: the bar goes
// below the hint, whether the hint came before the overlays or after them.
TEST_P(TARVO_SCALED_SUITE(BarPlacementTest), TheBarStandsBelowTheHintToDrag) {
    for (const bool hintFirst : {true, false}) {
        SCOPED_TRACE(hintFirst ? "hint first" : "hint after the overlays");
        const QPoint pointer(primary_.width() / 2,
                             (primary_.height() - delegate_.barSize.height()) / 2 - int(CropController::kBarDistance));
        QRect hint;
        if (hintFirst) hint = showHint();
        start(pointer);
        if (!hintFirst) hint = showHint();
        EXPECT_TRUE(waitUntil([&] { return !holder().intersects(hint) && barShowsAt(holder()); }))
            << "the bar at " << describe(QRectF(holder())) << ", the hint at " << describe(QRectF(hint));
        EXPECT_GT(holder().top(), hint.bottom()) << describe(QRectF(holder()));
        EXPECT_TRUE(near(desktop().pixelAt(root(hint.center())), kHintColor, 6))
            << describe(desktop().pixelAt(root(hint.center())));
        controller_->stop();
    }
}

// An area dragged until its size labels reach the bar: the bar moves out of their way, and the
// labels' white digits show.
TEST_P(TARVO_SCALED_SUITE(BarPlacementTest), TheBarMovesOffTheSizeLabels) {
    desktop().showManagedWindow(desktop().primaryMonitor(), 0x2f80c8);
    // The bar 400 × 60 points from (120, 210) to (520, 270).
    start({320, 60});
    const QRect before = holder();
    ASSERT_EQ(before, QRect(120, 210, 400, 60));
    desktop().movePointer(root(QPoint(100, 100)));
    desktop().pressButton(1);
    desktop().movePointer(root(QPoint(200, 150)));
    desktop().movePointer(root(QPoint(300, 200)));
    // The labels stand one above the other below the area's bottom-right corner (from x 303): the
    // width label's text from about 3 to 18 points below it, the height label's from 19 to 33.
    const std::vector<QRect> labels{{303, 203, 30, 14}, {303, 219, 30, 13}};
    const TRCropView* cropView = controller_->screenOverlays().front().cropView;
    const auto shows = [&](const QRect& label) {
        const QImage shot = desktop().screenshot().copy(root(label));
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (qGray(shot.pixel(x, y)) >= 235) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitUntil([&] {
        return cropView->selectedRect().width() == 200 && shows(labels[0]) && shows(labels[1]);
    })) << "the width label's digits show: "
        << shows(labels[0]) << ", the height label's: " << shows(labels[1]) << ", the bar at "
        << describe(QRectF(holder()));
    const QRectF area = plat::ui::flipped(QRectF(holder()), primary_.height());
    EXPECT_FALSE(area.intersects(cropView->labelsArea(cropView->selectedRect())))
        << describe(area) << " over the labels at " << describe(cropView->labelsArea(cropView->selectedRect()));
    EXPECT_TRUE(barShowsAt(holder()));
    desktop().releaseButton(1);
}

// One more level, so that the suite's name is expanded before GoogleTest pastes it.
#define INSTANTIATE_SCALED_SUITE(prefix, suite, ...) INSTANTIATE_TEST_SUITE_P(prefix, suite, __VA_ARGS__)
INSTANTIATE_SCALED_SUITE(CompositingManager, TARVO_SCALED_SUITE(BarPlacementTest), testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Running") : std::string("Absent");
                         });

}  // namespace
