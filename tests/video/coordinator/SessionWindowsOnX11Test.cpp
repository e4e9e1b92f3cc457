// A recording's windows on a desktop of the suite's own (Xvfb, openbox, with and without xcompmgr),
// as another program and its user see them: the frame window dims and outlines but lets every
// click and key through, the control window stays above other programs' windows and takes clicks,
// and without a compositing manager the dimmed part shows the screen as it was.

#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/video/controls/ControlsFakes.h"
#include "tests/video/coordinator/SessionWindowsFakes.h"
#include "video/coordinator/RecordController.h"

#include <QScreen>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tarvo::video;
using plat::ui::OverlayDesktop;
using tarvo::test::BarFixture;
using tarvo::test::FakeSessionWindows;
using tarvo::test::waitUntil;
using tarvo::test::ui::describe;
using tarvo::test::ui::dimmed;
using tarvo::test::ui::near;
using tarvo::test::ui::onPrimary;
using tarvo::test::ui::PrivateDesktop;
using tarvo::test::ui::syncQt;

constexpr QRect kPrimary = PrivateDesktop::kPrimaryMonitor;

class SessionWindowsTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        desktop_ = PrivateDesktop::current();
        ASSERT_NE(desktop_, nullptr);
        ASSERT_FALSE(OverlayDesktop::instance().isCompositing());
        screen_ = plat::ui::orderedScreens().value(0);
        ASSERT_NE(screen_, nullptr);
        ASSERT_EQ(screen_->geometry(), kPrimary);
        if (withCompositor()) {
            ASSERT_TRUE(desktop().startCompositor());
            ASSERT_TRUE(waitUntil([] { return OverlayDesktop::instance().isCompositing(); }));
        }
        RecordController::Dependencies deps;
        deps.alertPresenter = bar_.alerts;
        deps.restorePreviousFrontmostApp = [] {};
        controller_ = std::make_unique<RecordController>(std::move(deps));
        controller_->setDelegate(&windows_);
    }

    // Each test runs in a process of its own under CTest; run together, they leave no compositor.
    void TearDown() override {
        controller_.reset();
        if (desktop_ && desktop_->isCompositorOwned()) {
            EXPECT_TRUE(desktop_->stopCompositor());
            EXPECT_TRUE(waitUntil([] { return !OverlayDesktop::instance().isCompositing(); }));
        }
    }

    bool withCompositor() const { return GetParam(); }
    PrivateDesktop& desktop() { return *desktop_; }

    // Starts recording `area` (Qt coordinates) of the primary screen, and has the engine report its
    // start, on which the coordinator brings the control window to the front.
    void record(const QRect& area) {
        controller_->startRecordingOnScreen(screen_, onPrimary(area));
        TROverlayWindow* frame = windows_.frameWindow();
        ASSERT_NE(frame, nullptr);
        syncQt();
        ASSERT_TRUE(waitUntil([&] { return desktop().isViewable(static_cast<xcb_window_t>(frame->winId())); }));
        ASSERT_EQ(bar_.engine->lastStart->rect, onPrimary(area));
        bar_.bar->didStartRecording();
        ASSERT_EQ(bar_.delegate.takeEvents().back(), "didStart");
        controlWindow()->orderFront();
        syncQt();
        ASSERT_TRUE(waitUntil([&] { return desktop().isViewable(controlWindowId()); }));
        // The bar has painted.
        const QPoint barPixel = controlWindow()->frame().topLeft() + QPoint(4, 12);
        ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt(barPixel), QColor(31, 31, 31)); }))
            << describe(desktop().pixelAt(barPixel));
    }

    TROverlayWindow* controlWindow() { return controller_->controlWindow(); }
    xcb_window_t controlWindowId() { return static_cast<xcb_window_t>(controlWindow()->winId()); }

    void setColor(xcb_window_t window, std::uint32_t rgb) {
        xcb_change_window_attributes(desktop().client().connection(), window, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(desktop().client().connection(), 0, window, 0, 0, 0, 0);
        desktop().client().sync();
    }

    // Presses and key presses the other program's window got so far.
    int countEvents(int type, xcb_window_t window) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(desktop().client().connection())) {
            const int eventType = event->response_type & 0x7f;
            if (eventType == XCB_BUTTON_PRESS || eventType == XCB_KEY_PRESS) {
                events_.emplace_back(eventType, reinterpret_cast<xcb_button_press_event_t*>(event)->event);
            }
            std::free(event);
        }
        return static_cast<int>(std::count(events_.begin(), events_.end(), std::make_pair(type, window)));
    }

    tarvo::test::TempXdg xdg_;
    BarFixture bar_;
    FakeSessionWindows windows_{bar_.bar.get()};
    std::unique_ptr<RecordController> controller_;

private:
    PrivateDesktop* desktop_ = nullptr;
    QScreen* screen_ = nullptr;
    std::vector<std::pair<int, xcb_window_t>> events_;
};

TEST_P(SessionWindowsTest, TheFrameWindowDimsAndOutlinesButLetsClicksAndKeysThrough) {
    const QColor green(0, 0xc0, 0), red(0xc0, 0, 0);
    const xcb_window_t other = desktop().showManagedWindow({340, 20, 600, 440}, 0x00c000,
                                                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS);
    const QRect area(540, 100, 200, 120);
    record(area);

    const QPoint outside(360, 40), onOutline(area.left() - 1, 150), inside(600, 150);
    ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt(outside), dimmed(green)); }))
        << describe(desktop().pixelAt(outside));
    EXPECT_TRUE(near(desktop().pixelAt(onOutline), Qt::white)) << describe(desktop().pixelAt(onOutline));
    EXPECT_TRUE(near(desktop().pixelAt({area.right() + 1, 150}), Qt::white));
    EXPECT_TRUE(near(desktop().pixelAt({600, area.top() - 1}), Qt::white));
    EXPECT_TRUE(near(desktop().pixelAt({600, area.bottom() + 1}), Qt::white));
    EXPECT_TRUE(near(desktop().pixelAt(inside), green)) << describe(desktop().pixelAt(inside));

    // The other program changes: the area shows it live; outside it, only a compositing manager
    // shows the change, without one the dim lies over the screen as it was.
    setColor(other, 0xc00000);
    ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt(inside), red); })) << describe(desktop().pixelAt(inside));
    const QColor outsideNow = withCompositor() ? dimmed(red) : dimmed(green);
    EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt(outside), outsideNow); }))
        << describe(desktop().pixelAt(outside));

    // Clicks reach the other program in the area and in the dimmed part, one at a time (the window
    // manager may keep a click that follows its focusing click at once).
    desktop().click(inside);
    EXPECT_TRUE(waitUntil([&] { return countEvents(XCB_BUTTON_PRESS, other) == 1; }));
    desktop().click(outside);
    EXPECT_TRUE(waitUntil([&] { return countEvents(XCB_BUTTON_PRESS, other) == 2; }));
    // The recording holds no keyboard: the user types into the program being recorded.
    xcb_set_input_focus(desktop().client().connection(), XCB_INPUT_FOCUS_PARENT, other, XCB_CURRENT_TIME);
    desktop().client().sync();
    constexpr std::uint32_t kKeysymA = 0x61;
    desktop().typeKey(kKeysymA);
    EXPECT_TRUE(waitUntil([&] { return countEvents(XCB_KEY_PRESS, other) == 1; }));
}

// An area that straddles the two monitors (a window picked whole) is outlined and left clear on
// both, the rest of both dimmed.
TEST_P(SessionWindowsTest, AnAreaStraddlingTheMonitorsIsOutlinedOnBoth) {
    const QColor green(0, 0xc0, 0);
    desktop().showManagedWindow({0, 0, 960, 480}, 0x00c000);
    // 140 pixels of it on the left monitor; the bar goes to its right.
    const QRect area(180, 160, 280, 140);
    ASSERT_TRUE(area.intersects(PrivateDesktop::kLeftMonitor) && area.intersects(kPrimary));
    record(area);
    ASSERT_GT(controlWindow()->frame().left(), area.right() + 1);

    struct Look {
        const char* where;
        QPoint pixel;
        QColor color;
    };
    const Look looks[] = {
        {"outside, on the left monitor", {100, 320}, dimmed(green)},
        {"outside, on the primary monitor", {600, 420}, dimmed(green)},
        {"the left edge, on the left monitor", {area.left() - 1, 220}, Qt::white},
        {"the top edge, on the left monitor", {250, area.top() - 1}, Qt::white},
        {"the top edge, on the primary monitor", {400, area.top() - 1}, Qt::white},
        {"the right edge, on the primary monitor", {area.right() + 1, 220}, Qt::white},
        {"inside, on the left monitor", {250, 220}, green},
        {"inside, on the primary monitor", {400, 220}, green},
    };
    for (const Look& look : looks) {
        EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt(look.pixel), look.color); }))
            << look.where << ": " << describe(desktop().pixelAt(look.pixel));
    }
}

TEST_P(SessionWindowsTest, TheControlWindowStaysAboveOtherProgramsAndTakesClicks) {
    const xcb_window_t other = desktop().showManagedWindow({340, 20, 600, 440}, 0x3070a0, XCB_EVENT_MASK_BUTTON_PRESS);
    record({540, 100, 200, 120});
    const QRect control = controlWindow()->frame();
    EXPECT_EQ(control.top(), 100 + 120 + 16) << "below the area";

    // The other program comes to the front through the window manager: the control window goes
    // back above it.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(desktop().client().connection(), other, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    desktop().client().sync();
    EXPECT_TRUE(waitUntil([&] { return desktop().isAbove(controlWindowId(), desktop().topLevelOf(other)); }));

    // Done, pressed by the user, stops the recording; the click is not the other program's.
    QWidget* done = bar_.bar->doneButton();
    desktop().click(done->mapToGlobal(done->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return bar_.bar->isStopped(); }));
    EXPECT_EQ(bar_.engine->calls.back(), "stop");
    EXPECT_EQ(countEvents(XCB_BUTTON_PRESS, other), 0);

    // The bar's background moves the window.
    const QPoint grip = control.topLeft() + QPoint(4, 30);
    desktop().movePointer(grip);
    desktop().pressButton(1);
    desktop().movePointer(grip + QPoint(10, -10));
    desktop().movePointer(grip + QPoint(20, -40));
    desktop().releaseButton(1);
    EXPECT_TRUE(waitUntil([&] { return controlWindow()->frame() == control.translated(20, -40); }))
        << controlWindow()->frame().x() << "," << controlWindow()->frame().y();
}

// A whole display: nothing is dimmed or outlined, so nothing of the frame window shows, and the
// screen stays live under it with or without a compositing manager; the bar sits inside, low down.
TEST_P(SessionWindowsTest, AWholeDisplayRecordingLeavesTheScreenLive) {
    const xcb_window_t other = desktop().showManagedWindow({340, 20, 600, 440}, 0x00c000);
    record(kPrimary);
    const QRect control = controlWindow()->frame();
    EXPECT_TRUE(kPrimary.contains(control));
    EXPECT_EQ(kPrimary.bottom() + 1 - (control.bottom() + 1), control.height() - 16);

    const QPoint probe(360, 40);
    EXPECT_TRUE(near(desktop().pixelAt(probe), QColor(0, 0xc0, 0))) << describe(desktop().pixelAt(probe));
    setColor(other, 0xc00000);
    EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt(probe), QColor(0xc0, 0, 0)); }))
        << describe(desktop().pixelAt(probe));
    EXPECT_TRUE(near(desktop().pixelAt(control.topLeft() + QPoint(4, 12)), QColor(31, 31, 31)));
}

INSTANTIATE_TEST_SUITE_P(CompositingManager, SessionWindowsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Running") : std::string("Absent");
                         });

}  // namespace
