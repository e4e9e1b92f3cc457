// The rectangle rule of every recorded area, and the window hit test over a window list.

#include "tests/video/selection/SelectionFakes.h"
#include "video/selection/IntegralEvenRect.h"
#include "video/selection/WindowFinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

using namespace tarvo::video;
using plat::x11::OnScreenWindow;
using plat::x11::WindowType;
using tarvo::test::describe;
using tarvo::test::listedWindow;

TEST(IntegralEvenRectTest, RoundsOutwardsAndEvensPositiveOddSizes) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double twoTo63 = 9223372036854775808.0;
    struct Case {
        QRectF rect;
        QRectF even;
    };
    const Case cases[] = {
        {{10.4, 20.6, 101.2, 50.0}, {10, 20, 102, 50}},
        {{10.9, 20.1, 99.0, 51.0}, {10, 20, 98, 50}},
        {{0, 0, 0.5, 0.5}, {0, 0, 0, 0}},
        {{-3.5, -0.2, 17.0, 17.5}, {-4, -1, 16, 18}},
        {{0, 0, 1366, 768}, {0, 0, 1366, 768}},
        {{0, 0, 1365, 767}, {0, 0, 1364, 766}},
        // Zero and negative sizes stay as rounded up.
        {{5, 5, 0, 0}, {5, 5, 0, 0}},
        {{0, 0, -3.5, -4}, {0, 0, -3, -4}},
        {{-10.5, -0.5, -3.5, -4.0}, {-11, -1, -3, -4}},
        // Large odd sizes are lowered exactly (3e15 + 1 is a whole double, below 2^53).
        {{0, 0, 3e15 + 1, 2}, {0, 0, 3e15, 2}},
        // The signed 64-bit range holds -2^63, not 2^63; beyond it, or not a number, no form.
        {{-twoTo63, 0, 2, 2}, {-twoTo63, 0, 2, 2}},
        {{twoTo63, 0, 2, 2}, {}},
        {{0, 0, 1e19, 2}, {}},
        {{0, 0, 1e300, 3e15 + 1}, {}},
        {{nan, 0, 20, 20}, {}},
        {{0, 0, infinity, 20}, {}},
        {{0, 0, 20, -infinity}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integralEvenRect(c.rect), c.even)
            << describe(c.rect) << " gave " << describe(integralEvenRect(c.rect));
    }
}

// Two screens as X11 lays them out: the primary at the root's origin, the second to its right
// and lower down. In the global space (y up from the primary's bottom edge) the second screen is
// (1280, -168, 1024, 768).
const plat::ui::ScreenSpace kScreens({{"PRIMARY", {0, 0, 1280, 800}, 1.0}, {"SECOND", {1280, 200, 1024, 768}, 1.0}});
constexpr std::int64_t kOwnProcess = 777;

// A point of Qt's coordinates (y down) in the global space.
QPointF global(double x, double y) { return kScreens.globalFromQt(QPointF(x, y)); }

OnScreenWindow withType(OnScreenWindow window, WindowType type) {
    window.type = type;
    return window;
}

OnScreenWindow overrideRedirect(OnScreenWindow window) {
    window.overrideRedirect = true;
    window.type = WindowType::unspecified;
    return window;
}

TEST(WindowFinderTest, HitTestTakesTheFrontmostNormalWindowOfAnotherProgramLargeEnoughOnItsScreen) {
    // Behind everything: a large window of another program on the primary screen.
    const OnScreenWindow back = listedWindow({100, 100, 600, 400}, "Back");
    // Its rectangle on the primary screen, y up: 800 - (100 + 400) = 300.
    const WindowFinder::Hit backHit{0, {100, 300, 600, 400}};
    const QPointF inBack = global(300, 300);
    struct Case {
        const char* name;
        std::vector<OnScreenWindow> front;  // in front of `back`, front first
        QPointF point;
        std::optional<WindowFinder::Hit> hit;
    };
    const Case cases[] = {
        {"the window under the point", {}, inBack, backHit},
        {"a window in front that lies elsewhere", {listedWindow({800, 100, 200, 200})}, inBack, backHit},
        {"a window in front of the point",
         {listedWindow({250, 250, 200, 100}, "Front")},
         inBack,
         WindowFinder::Hit{0, {250, 450, 200, 100}}},
        {"no title and no process id",
         {listedWindow({250, 250, 200, 100}, "", std::nullopt)},
         inBack,
         WindowFinder::Hit{0, {250, 450, 200, 100}}},
        {"a dialog",
         {withType(listedWindow({250, 250, 200, 100}), WindowType::dialog)},
         inBack,
         WindowFinder::Hit{0, {250, 450, 200, 100}}},
        {"a window that says nothing of its type",
         {withType(listedWindow({250, 250, 200, 100}), WindowType::unspecified)},
         inBack,
         WindowFinder::Hit{0, {250, 450, 200, 100}}},
        // Passed over: not in the normal layer, ours, a skipped title, no frame.
        {"a menu (override-redirect)", {overrideRedirect(listedWindow({250, 250, 200, 100}))}, inBack, backHit},
        {"a dock", {withType(listedWindow({0, 0, 1280, 400}), WindowType::other)}, inBack, backHit},
        {"our own window", {listedWindow({250, 250, 200, 100}, "Tarvo", kOwnProcess)}, inBack, backHit},
        {"another program's window titled Camera", {listedWindow({250, 250, 200, 100}, "Camera")}, inBack, backHit},
        {"another program's window titled StatusIndicator",
         {listedWindow({250, 250, 200, 100}, "StatusIndicator")},
         inBack,
         backHit},
        {"a title that only starts like Camera",
         {listedWindow({250, 250, 200, 100}, "Camera 2")},
         inBack,
         WindowFinder::Hit{0, {250, 450, 200, 100}}},
        {"an empty frame", {listedWindow({250, 250, 0, 100})}, inBack, backHit},
        // Too small: the click falls through to the window behind.
        {"a 10 × 10 window in front", {listedWindow({295, 295, 10, 10})}, inBack, backHit},
        {"17 points wide, 16 when even", {listedWindow({290, 290, 17, 30})}, inBack, backHit},
        {"18 points wide", {listedWindow({290, 290, 18, 30})}, inBack, WindowFinder::Hit{0, {290, 480, 18, 30}}},
        // Frames hold their top-left edges, not their bottom-right ones.
        {"the point on a window's left edge",
         {listedWindow({300, 250, 100, 100})},
         inBack,
         WindowFinder::Hit{0, {300, 450, 100, 100}}},
        {"the point just past a window's right edge", {listedWindow({200, 250, 100, 100})}, inBack, backHit},
        // The screen holding the centre; the monitors share one framebuffer, so a window that
        // straddles two is whole, and it is cut only where it leaves the framebuffer.
        {"straddling, its centre on the second screen",
         {listedWindow({1180, 300, 400, 200})},
         global(1300, 350),
         WindowFinder::Hit{1, {-100, 468, 400, 200}}},
        {"straddling, picked where it lies on the primary screen",
         {listedWindow({1180, 300, 400, 200})},
         global(1200, 350),
         WindowFinder::Hit{1, {-100, 468, 400, 200}}},
        {"partly off the framebuffer's left edge",
         {listedWindow({-50, 250, 400, 100})},
         inBack,
         WindowFinder::Hit{0, {0, 450, 350, 100}}},
        {"partly off the framebuffer's right edge",
         {listedWindow({2200, 300, 200, 200})},
         global(2250, 350),
         WindowFinder::Hit{1, {920, 468, 104, 200}}},
        {"its centre on no screen: the primary",
         {listedWindow({1250, 0, 200, 100})},
         global(1260, 50),
         WindowFinder::Hit{0, {1250, 700, 200, 100}}},
        {"narrow, straddling the screens' edge",
         {listedWindow({1264, 300, 33, 40})},
         global(1270, 310),
         WindowFinder::Hit{1, {-16, 628, 32, 40}}},
        {"too small once cut at the framebuffer's edge",
         {listedWindow({-20, 300, 33, 40})},
         global(5, 310),
         std::nullopt},
        {"nothing under the point", {}, global(1000, 700), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OnScreenWindow> windows = c.front;
        windows.push_back(back);
        const auto hit = WindowFinder::hitTest(c.point, windows, kScreens, kOwnProcess);
        ASSERT_EQ(hit.has_value(), c.hit.has_value());
        if (hit) {
            EXPECT_EQ(hit->screenIndex, c.hit->screenIndex);
            EXPECT_EQ(hit->screenLocalRect, c.hit->screenLocalRect) << describe(hit->screenLocalRect);
        }
    }
    EXPECT_EQ(WindowFinder::hitTest(inBack, {}, kScreens, kOwnProcess), std::nullopt);
    EXPECT_EQ(WindowFinder::hitTest(inBack, {back}, plat::ui::ScreenSpace({}), kOwnProcess), std::nullopt);
}

}  // namespace
