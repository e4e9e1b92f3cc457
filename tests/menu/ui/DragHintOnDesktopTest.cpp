// The drag hint over the capture application's selection, on a desktop of the suite's own (openbox,
// with and without xcompmgr): the capture application's overlays are played by overlay windows of
// this process, which keep themselves above every other window as they do there.
#include "menu/ui/OnboardingWindows.h"
#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/OverlayWindow.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/DimView.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using plat::ui::OverlayDesktop;
using plat::ui::OverlayWindow;
namespace window_level = plat::ui::window_level;
using tarvo::test::waitUntil;
using tarvo::test::ui::DimView;
using tarvo::test::ui::PrivateDesktop;
using tarvo::test::ui::syncQt;

constexpr QRect kPrimary = PrivateDesktop::kPrimaryMonitor;

class DragHintOnDesktopTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_NE(PrivateDesktop::current(), nullptr);
        ASSERT_FALSE(OverlayDesktop::instance().isCompositing());
        if (GetParam()) {
            ASSERT_TRUE(desktop().startCompositor());
            ASSERT_TRUE(waitUntil([] { return OverlayDesktop::instance().isCompositing(); }));
        }
    }
    void TearDown() override {
        if (desktop().isCompositorOwned()) {
            EXPECT_TRUE(desktop().stopCompositor());
        }
    }

    static PrivateDesktop& desktop() { return *PrivateDesktop::current(); }

    void show(OverlayWindow& window) {
        window.setLevel(window_level::overlay);
        window.orderFront();
        syncQt();
        ASSERT_TRUE(waitUntil([&] { return desktop().isViewable(static_cast<xcb_window_t>(window.winId())); }));
    }

    // The brightest grey of the screen in `area` (root pixels).
    int brightest(const QRect& area) {
        const QImage shot = desktop().screenshot().copy(area);
        int value = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) value = std::max(value, qGray(shot.pixel(x, y)));
        }
        return value;
    }
};

// Whether the selection's overlays come before or after the hint, the hint shows above them: its
// white text undimmed.
TEST_P(DragHintOnDesktopTest, TheDragHintShowsAboveTheSelectionsOverlays) {
    desktop().showManagedWindow(kPrimary, 0x2f80c8);
    OverlayWindow dim(kPrimary);
    dim.setContentView(new DimView);
    show(dim);

    // Not a wait: how long the hint stays up by itself, longer than any test, so that it is still
    // there whenever the checks below look (the test closes it with the windows' owner).
    tarvo::menu::OnboardingWindows windows([](const QUrl&) { return false; }, 1h);
    tarvo::menu::OnboardingWindow* hint = windows.showDragHint();
    ASSERT_NE(hint, nullptr);
    syncQt();
    const auto hintWindow = static_cast<xcb_window_t>(hint->winId());
    ASSERT_TRUE(waitUntil([&] { return desktop().isViewable(hintWindow); }));
    const QRect area = hint->geometry();

    // The control bar's holder, shown later over the hint's middle.
    OverlayWindow bar(QRect(area.center() - QPoint(60, 20), QSize(120, 40)));
    bar.setContentView(new DimView);
    show(bar);
    // Another program's window on top makes the overlays restack.
    const xcb_window_t intruder = desktop().client().createWindow({330, 20, 20, 20}, 0xff00ff, XCB_NONE, true);
    xcb_map_window(desktop().client().connection(), intruder);
    desktop().client().sync();
    ASSERT_TRUE(waitUntil([&] { return desktop().isAbove(static_cast<xcb_window_t>(dim.winId()), intruder); }));

    const xcb_window_t hintTop = desktop().topLevelOf(hintWindow);
    EXPECT_TRUE(desktop().isAbove(hintTop, static_cast<xcb_window_t>(dim.winId())));
    EXPECT_TRUE(desktop().isAbove(hintTop, static_cast<xcb_window_t>(bar.winId())));
    EXPECT_TRUE(waitUntil([&] { return brightest(area) >= 245; })) << "the brightest text: " << brightest(area);
}

INSTANTIATE_TEST_SUITE_P(CompositingManager, DragHintOnDesktopTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Running") : std::string("Absent");
                         });

}  // namespace
