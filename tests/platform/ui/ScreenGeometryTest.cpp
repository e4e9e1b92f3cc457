#include "platform/ui/ScreenGeometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using plat::ui::ScreenInfo;
using plat::ui::ScreenSpace;

// Layouts as X11 has them: the root's origin is the top-left of the whole desktop, so a screen
// left of or above the primary one pushes the primary away from Qt's origin.
struct Layout {
    const char* name;
    std::vector<ScreenInfo> screens;  // primary first
};

const Layout kSingle{"single", {{"DP-1", {0, 0, 1920, 1080}, 1.0}}};
const Layout kSecondLeft{"second left, taller",
                         {{"DP-1", {1280, 0, 1920, 1080}, 1.0}, {"HDMI-1", {0, 0, 1280, 1200}, 1.0}}};
const Layout kSecondAbove{"second above, primary taller",
                          {{"DP-1", {0, 1080, 1920, 1200}, 1.0}, {"HDMI-1", {0, 0, 1920, 1080}, 1.0}}};
const Layout kSecondRightLower{"second right, shorter, lower",
                               {{"DP-1", {0, 0, 1920, 1080}, 1.0}, {"HDMI-1", {1920, 300, 1280, 720}, 1.0}}};

std::string text(const QPointF& p) { return "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ")"; }
std::string text(const QRectF& r) { return text(r.topLeft()) + " " + text(QPointF(r.width(), r.height())); }

struct PointCase {
    const Layout* layout;
    QPointF qt;
    QPointF global;
    QPointF windowServer;
};

TEST(ScreenGeometryTest, PointsBetweenQtTheGlobalSpaceAndTheWindowServer) {
    const std::vector<PointCase> cases{
        {&kSingle, {0, 0}, {0, 1080}, {0, 0}},
        {&kSingle, {100, 1080}, {100, 0}, {100, 1080}},
        {&kSingle, {10.5, 20.25}, {10.5, 1059.75}, {10.5, 20.25}},
        // The primary's top-left corner, the other screen's, and a point on the other screen.
        {&kSecondLeft, {1280, 0}, {0, 1080}, {0, 0}},
        {&kSecondLeft, {0, 0}, {-1280, 1080}, {-1280, 0}},
        {&kSecondLeft, {0, 1200}, {-1280, -120}, {-1280, 1200}},
        {&kSecondAbove, {0, 1080}, {0, 1200}, {0, 0}},
        {&kSecondAbove, {0, 0}, {0, 2280}, {0, -1080}},
        {&kSecondAbove, {50, 2280}, {50, 0}, {50, 1200}},
        {&kSecondRightLower, {1920, 300}, {1920, 780}, {1920, 300}},
    };
    for (const PointCase& c : cases) {
        const ScreenSpace space(c.layout->screens);
        SCOPED_TRACE(std::string(c.layout->name));
        EXPECT_EQ(space.globalFromQt(c.qt), c.global) << text(c.qt);
        EXPECT_EQ(space.qtFromGlobal(c.global), c.qt) << text(c.global);
        EXPECT_EQ(space.windowServerFromQt(c.qt), c.windowServer) << text(c.qt);
        EXPECT_EQ(space.qtFromWindowServer(c.windowServer), c.qt) << text(c.windowServer);
    }
}

struct RectCase {
    const Layout* layout;
    QRectF qt;
    QRectF global;  // origin at the bottom-left corner
    QRectF windowServer;
};

TEST(ScreenGeometryTest, RectanglesKeepTheirSizeAndTurnAboutTheirOrigin) {
    const std::vector<RectCase> cases{
        // The whole primary screen is the global space's origin rectangle in every layout.
        {&kSingle, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {&kSecondLeft, {1280, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {&kSecondAbove, {0, 1080, 1920, 1200}, {0, 0, 1920, 1200}, {0, 0, 1920, 1200}},
        {&kSingle, {100, 200, 300, 400}, {100, 480, 300, 400}, {100, 200, 300, 400}},
        {&kSecondLeft, {10, 1100, 200, 100}, {-1270, -120, 200, 100}, {-1270, 1100, 200, 100}},
        {&kSecondAbove, {10, 20, 30, 40}, {10, 2220, 30, 40}, {10, -1060, 30, 40}},
        {&kSecondRightLower, {1920, 300, 1280, 720}, {1920, 60, 1280, 720}, {1920, 300, 1280, 720}},
        {&kSingle, {0.5, 0.25, 10.5, 20.25}, {0.5, 1059.5, 10.5, 20.25}, {0.5, 0.25, 10.5, 20.25}},
    };
    for (const RectCase& c : cases) {
        const ScreenSpace space(c.layout->screens);
        SCOPED_TRACE(std::string(c.layout->name));
        EXPECT_EQ(space.globalFromQt(c.qt), c.global) << text(c.qt);
        EXPECT_EQ(space.qtFromGlobal(c.global), c.qt) << text(c.global);
        EXPECT_EQ(space.windowServerFromQt(c.qt), c.windowServer) << text(c.qt);
        EXPECT_EQ(space.qtFromWindowServer(c.windowServer), c.qt) << text(c.windowServer);
        EXPECT_EQ(space.windowServerFromGlobal(c.global), c.windowServer) << text(c.global);
        EXPECT_EQ(space.globalFromWindowServer(c.windowServer), c.global) << text(c.windowServer);
    }
}

TEST(ScreenGeometryTest, ScreenFramesAndTheScreenUnderAPoint) {
    const ScreenSpace left(kSecondLeft.screens);
    EXPECT_EQ(left.globalFrame(0), QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(left.globalFrame(1), QRectF(-1280, -120, 1280, 1200));
    EXPECT_EQ(left.globalFrame(2), QRectF());
    const ScreenSpace above(kSecondAbove.screens);
    EXPECT_EQ(above.globalFrame(1), QRectF(0, 1200, 1920, 1080));

    struct Case {
        const ScreenSpace* space;
        QPointF global;
        std::optional<std::size_t> screen;
    };
    const std::vector<Case> cases{
        // Where two screens touch side by side, the edge belongs to the right-hand one.
        {&left, {0, 500}, 0},
        {&left, {-0.5, 500}, 1},
        {&left, {1919.5, 500}, 0},
        {&left, {1920, 500}, std::nullopt},
        // One above the other: the lower screen's top edge is its own.
        {&above, {10, 1200}, 0},
        {&above, {10, 1200.5}, 1},
        {&above, {10, 2280}, 1},
        {&above, {10, 0}, std::nullopt},
        // Below the shorter screen on the left.
        {&left, {-10, -121}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.space->screenIndexAt(c.global), c.screen) << text(c.global);
}

TEST(ScreenGeometryTest, MouseInRectTakesTheLeftAndTopEdgesOnly) {
    const QRectF rect(0, 0, 100, 50);
    struct Case {
        QPointF point;
        bool inside;
    };
    const std::vector<Case> cases{
        {{0, 25}, true},   {{100, 25}, false},  {{99.9, 25}, true},  {{50, 50}, true}, {{50, 0}, false},
        {{50, 0.1}, true}, {{-0.1, 25}, false}, {{50, 50.1}, false}, {{0, 50}, true},  {{100, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::ui::isMouseInRect(c.point, rect), c.inside) << text(c.point);
}

TEST(ScreenGeometryTest, FlippingMirrorsInTheViewHeight) {
    EXPECT_EQ(plat::ui::flipped(QPointF(10, 0), 100), QPointF(10, 100));
    EXPECT_EQ(plat::ui::flipped(QPointF(10, 30), 100), QPointF(10, 70));
    // A rectangle's top edge in one is its bottom edge in the other.
    EXPECT_EQ(plat::ui::flipped(QRectF(10, 20, 30, 40), 100), QRectF(10, 40, 30, 40));
    EXPECT_EQ(plat::ui::flipped(QRectF(0, 0, 50, 100), 100), QRectF(0, 0, 50, 100));
    EXPECT_EQ(plat::ui::flipped(plat::ui::flipped(QRectF(1.5, 2.5, 3, 4), 60), 60), QRectF(1.5, 2.5, 3, 4));
}

TEST(ScreenGeometryTest, WidgetRectanglesRoundEachEdge) {
    struct Case {
        QRectF points;
        QRect widget;
    };
    const std::vector<Case> cases{
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{10.4, 20.5, 30.2, 40.5}, {10, 21, 31, 40}},
        // Halves round up below zero too.
        {{-0.5, -1.5, 1, 1}, {0, -1, 1, 1}},
        {{-10.5, 0, 21, 1}, {-10, 0, 21, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::ui::toWidgetRect(c.points), c.widget) << text(c.points);
    // Rectangles that touch keep touching.
    EXPECT_EQ(plat::ui::toWidgetRect({0, 0, 10.5, 1}).right() + 1, plat::ui::toWidgetRect({10.5, 0, 10, 1}).left());
}

TEST(ScreenGeometryTest, RootPixelsGoWithTheScreenHoldingTheirCentre) {
    // The primary at twice the pixels, the second beside it in pixels at its own ratio.
    const ScreenSpace space({{"DP-1", {0, 0, 960, 540}, 2.0}, {"HDMI-1", {1920, 0, 1280, 720}, 1.0}});
    struct Case {
        QRect pixels;
        QRectF qt;
    };
    const Case cases[] = {
        {{100, 200, 400, 300}, {50, 100, 200, 150}},
        {{2000, 100, 300, 200}, {2000, 100, 300, 200}},
        // Straddling: the screen under the centre scales it.
        {{1800, 0, 400, 100}, {1800, 0, 400, 100}},
        {{1700, 0, 400, 100}, {850, 0, 200, 50}},
        // On no screen: the primary's ratio.
        {{0, 2000, 100, 100}, {0, 1000, 50, 50}},
    };
    for (const Case& c : cases) EXPECT_EQ(space.qtFromPixels(c.pixels), c.qt) << text(QRectF(c.pixels));
    EXPECT_EQ(ScreenSpace({}).qtFromPixels({1, 2, 3, 4}), QRectF(1, 2, 3, 4));
}

TEST(ScreenGeometryTest, DisplayIdByNameElseByFrame) {
    const std::vector<plat::x11::Display> displays{
        {101, "DP-1", {1280, 0, 1920, 1080}, true},
        {102, "HDMI-1", {0, 0, 1280, 1200}, false},
    };
    struct Case {
        ScreenInfo screen;
        std::optional<std::uint32_t> id;
    };
    const std::vector<Case> cases{
        {{"HDMI-1", {0, 0, 1280, 1200}, 1.0}, 102},
        // The name decides even when the frames disagree (a screen Qt has not moved yet).
        {{"HDMI-1", {0, 0, 640, 480}, 1.0}, 102},
        // A monitor named apart from its output: found by its frame in pixels.
        {{"work-left", {1280, 0, 1920, 1080}, 1.0}, 101},
        {{"scaled", {1280, 0, 960, 540}, 2.0}, 101},
        {{"nowhere", {5, 5, 100, 100}, 1.0}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::ui::displayId(c.screen, displays), c.id) << c.screen.name.toStdString();

    // Without RandR monitors the root is the one display, nameless.
    const std::vector<plat::x11::Display> root{{0x2a1, QString(), {0, 0, 1920, 1080}, true}};
    EXPECT_EQ(plat::ui::displayId({QString(), {0, 0, 1920, 1080}, 1.0}, root), 0x2a1u);
    EXPECT_EQ(plat::ui::displayId({QString(), {0, 0, 1920, 1080}, 1.0}, {}), std::nullopt);
}

}  // namespace
