// The studio frame's geometry as pure functions, over the frames a user makes: where a frame
// starts, what each drag mode makes of a drag (free and ratio-locked), what a ratio or a typed size
// does, how the frame is kept on the screen (a locked ratio included), and where the bar, the size
// row and the cursors go. Rectangles are y up.

#include "tests/video/selection/SelectionFakes.h"
#include "video/selection/StudioAspectRatio.h"
#include "video/selection/StudioGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tarvo::video;
using namespace tarvo::video::studio;
using tarvo::test::describe;

const QRectF kScreen(0, 0, 1440, 900);
constexpr qreal kMin = 80;
constexpr double k16by9 = 16.0 / 9.0;

// A drag in `mode` by `travel` from a test's start frame, and the frame it must end on.
struct DragCase {
    StudioDragMode mode;
    QPointF travel;
    QRectF expected;
};

void expectRect(const QRectF& actual, const QRectF& expected) {
    const auto near = [](qreal a, qreal b) { return std::abs(a - b) < 1e-6; };
    EXPECT_TRUE(near(actual.x(), expected.x()) && near(actual.y(), expected.y()) &&
                near(actual.width(), expected.width()) && near(actual.height(), expected.height()))
        << describe(actual) << " expected " << describe(expected);
}

TEST(StudioGeometryTest, TheDefaultFrameIsHalfTheScreenWithinItsLimits) {
    expectRect(defaultSelectionRect(QRectF(0, 0, 1440, 900)), {360, 225, 720, 450});
    expectRect(defaultSelectionRect(QRectF(0, 0, 1920, 1080)), {480, 270, 960, 540});
    expectRect(defaultSelectionRect(QRectF(0, 0, 500, 400)), {40, 40, 420, 320});
}

TEST(StudioGeometryTest, TheRatioPopupOffersSixRowsAndFreeEqualsOnlyFree) {
    const auto& rows = studioAspectRatios();
    QStringList labels;
    for (const auto& row : rows) labels << row.label();
    EXPECT_EQ(labels, (QStringList{"Free", "1:1", "4:3", "3:2", "16:9", "9:16"}));
    EXPECT_TRUE(rows[0].isFree());
    EXPECT_EQ(rows[4].ratio(), k16by9);
    EXPECT_EQ(rows[5].ratio(), 0.5625);
    EXPECT_EQ(rows[0], StudioAspectRatio::free());
    EXPECT_NE(rows[4], StudioAspectRatio::fixed(k16by9, QStringLiteral("16 : 9")));
    EXPECT_EQ(rows[4], StudioAspectRatio::fixed(16.0 / 9.0, QStringLiteral("16:9")));
}

// A press up to 10 points from a corner or a side's middle grabs that handle, inside the frame too;
// elsewhere inside it moves the frame; outside it grabs nothing; a locked frame only moves.
TEST(StudioGeometryTest, APressGrabsTheHandleNearItElseTheFrame) {
    const QRectF frame(360, 225, 720, 450);  // corners at x 360/1080, y 225/675
    const struct {
        QPointF point;
        StudioDragMode unlocked;
        StudioDragMode locked;
    } cases[] = {
        {{350, 685}, StudioDragMode::resizeTopLeft, StudioDragMode::none},
        {{370, 665}, StudioDragMode::resizeTopLeft, StudioDragMode::move},
        {{720, 680}, StudioDragMode::resizeTop, StudioDragMode::none},
        {{1090, 675}, StudioDragMode::resizeTopRight, StudioDragMode::none},
        {{1075, 450}, StudioDragMode::resizeRight, StudioDragMode::move},
        {{1080, 225}, StudioDragMode::resizeBottomRight, StudioDragMode::move},
        {{720, 216}, StudioDragMode::resizeBottom, StudioDragMode::none},
        {{365, 230}, StudioDragMode::resizeBottomLeft, StudioDragMode::move},
        {{352, 450}, StudioDragMode::resizeLeft, StudioDragMode::none},
        {{371, 665}, StudioDragMode::move, StudioDragMode::move},  // 11 points in: past the slop
        {{720, 450}, StudioDragMode::move, StudioDragMode::move},
        {{200, 450}, StudioDragMode::none, StudioDragMode::none},
        {{720, 686}, StudioDragMode::none, StudioDragMode::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.point.x() << ", " << c.point.y());
        EXPECT_EQ(dragModeAt(frame, false, c.point), c.unlocked);
        EXPECT_EQ(dragModeAt(frame, true, c.point), c.locked);
    }
}

// Each mode moves its own edges by the pointer's travel and keeps the opposite ones.
TEST(StudioGeometryTest, AFreeDragMovesTheGrabbedEdges) {
    const QRectF start(100, 100, 200, 100);
    const QPointF travel(10, 20);
    const struct {
        StudioDragMode mode;
        QRectF expected;
    } cases[] = {
        {StudioDragMode::none, {100, 100, 200, 100}},
        {StudioDragMode::move, {110, 120, 200, 100}},
        {StudioDragMode::resizeTopLeft, {110, 100, 190, 120}},
        {StudioDragMode::resizeTop, {100, 100, 200, 120}},
        {StudioDragMode::resizeTopRight, {100, 100, 210, 120}},
        {StudioDragMode::resizeRight, {100, 100, 210, 100}},
        {StudioDragMode::resizeBottomRight, {100, 120, 210, 80}},
        {StudioDragMode::resizeBottom, {100, 120, 200, 80}},
        {StudioDragMode::resizeBottomLeft, {110, 120, 190, 80}},
        {StudioDragMode::resizeLeft, {110, 100, 190, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        expectRect(draggedFrame(c.mode, start, travel), c.expected);
    }
}

// Below the minimum a free frame stays at it with the edge opposite the dragged one where it was.
TEST(StudioGeometryTest, AFreeDragStopsAtTheMinimumWithTheOppositeEdgeKept) {
    const QRectF start(360, 225, 720, 450);
    const DragCase cases[] = {
        {StudioDragMode::resizeLeft, {700, 0}, {1000, 225, 80, 450}},
        {StudioDragMode::resizeRight, {-700, 0}, {360, 225, 80, 450}},
        {StudioDragMode::resizeBottom, {0, 400}, {360, 595, 720, 80}},
        {StudioDragMode::resizeTop, {0, -400}, {360, 225, 720, 80}},
        {StudioDragMode::resizeBottomLeft, {700, 400}, {1000, 595, 80, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        expectRect(withFreeMinimum(draggedFrame(c.mode, start, c.travel), c.mode, start, kMin), c.expected);
    }
}

// With a ratio of 2 a drag keeps the corner or edge opposite the grabbed one (the middle for the top
// and bottom edges); side drags hang from the top edge.
TEST(StudioGeometryTest, ARatioLockedDragKeepsTheRatioAndTheOppositeCorner) {
    const QRectF start(400, 300, 400, 200);
    const DragCase cases[] = {
        {StudioDragMode::move, {40, 30}, {440, 330, 400, 200}},
        {StudioDragMode::resizeTopLeft, {40, 30}, {440, 300, 360, 180}},
        {StudioDragMode::resizeTopRight, {40, 30}, {400, 300, 440, 220}},
        {StudioDragMode::resizeBottomRight, {40, 30}, {400, 280, 440, 220}},
        {StudioDragMode::resizeBottomLeft, {40, 30}, {440, 320, 360, 180}},
        {StudioDragMode::resizeTop, {40, 30}, {370, 300, 460, 230}},
        {StudioDragMode::resizeBottom, {40, 30}, {430, 330, 340, 170}},
        {StudioDragMode::resizeRight, {40, 30}, {400, 280, 440, 220}},
        {StudioDragMode::resizeLeft, {40, 30}, {440, 320, 360, 180}},
        // At the minimum: the shorter side stays 80.
        {StudioDragMode::resizeTopLeft, {390, 0}, {640, 300, 160, 80}},
        {StudioDragMode::resizeBottom, {0, 190}, {520, 420, 160, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const QRectF raw = draggedFrame(c.mode, start, c.travel);
        expectRect(constrainToAspectRatio(raw, c.mode, 2.0, start, kMin, kScreen), c.expected);
    }
}

TEST(StudioGeometryTest, ASideDragPastTheScreensBottomWidensOnlyAsTheRatioLets) {
    // 16:9 from (360, 270, 720, 405): the right edge dragged 680 points asks for 1400 × 787.5, which
    // does not fit below the top edge at 675; 675 high and 1200 wide, moved back onto the screen.
    const QRectF start(360, 270, 720, 405);
    const QRectF raw = draggedFrame(StudioDragMode::resizeRight, start, {680, 0});
    const QRectF constrained = constrainToAspectRatio(raw, StudioDragMode::resizeRight, k16by9, start, kMin, kScreen);
    expectRect(constrained, {360, 0, 1200, 675});
    expectRect(clampToBounds(constrained, kScreen, k16by9, kMin, dragAnchor(StudioDragMode::resizeRight)),
               {240, 0, 1200, 675});
}

// A frame is pushed back inside the screen. A free one has each side capped on its own; a locked
// one is scaled by one factor, so the area recorded keeps the ratio shown.
TEST(StudioGeometryTest, KeepingTheFrameOnTheScreenKeepsALockedRatio) {
    const struct {
        const char* what;
        QRectF frame;
        std::optional<double> ratio;
        QPointF anchor;
        QRectF expected;
    } cases[] = {
        {"moved past the right edge slides along it",
         {1000, 225, 720, 450},
         std::nullopt,
         {0, 1},
         {720, 225, 720, 450}},
        {"moved below the bottom", {360, -50, 720, 450}, std::nullopt, {0, 1}, {360, 0, 720, 450}},
        {"a free frame is capped side by side", {0, -700, 1600, 1600}, std::nullopt, {0, 1}, {0, 0, 1440, 900}},
        // 16:9 with the height 900 typed: 1600 × 900 would be 1.6 once capped; scaled, 1440 × 810.
        {"a typed 16:9 height that is too wide", {100, 0, 1600, 900}, k16by9, {0, 1}, {0, 90, 1440, 810}},
        // A corner dragged past the screen's corner, the top-left corner held: scaled around it.
        {"a 16:9 corner drag past the screen", {200, -300, 1600, 900}, k16by9, {0, 1}, {0, 0, 1440, 810}},
        {"a 9:16 frame taller than the screen", {600, -200, 675, 1200}, 0.5625, {1, 1}, {768.75, 0, 506.25, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRectF clamped = clampToBounds(c.frame, kScreen, c.ratio, kMin, c.anchor);
        expectRect(clamped, c.expected);
        EXPECT_TRUE(kScreen.contains(clamped)) << describe(clamped);
        if (c.ratio) {
            EXPECT_NEAR(clamped.width() / clamped.height(), *c.ratio, 1e-9);
        }
    }
}

TEST(StudioGeometryTest, ARatioOrATypedSizeKeepsTheTopLeftCorner) {
    const QRectF frame(360, 225, 720, 450);
    expectRect(withRatio(frame, k16by9, kMin, kScreen), {360, 270, 720, 405});
    // 9:16 wants 1280 high: only the 675 points below the top edge are there.
    const QRectF tall = withRatio(frame, 0.5625, kMin, kScreen);
    expectRect(tall, {360, 0, 379.6875, 675});
    EXPECT_EQ(wholePoints(tall.width()), 380);

    expectRect(withWidth(frame, 500, std::nullopt, kMin, kScreen), {360, 225, 500, 450});
    expectRect(withHeight(frame, 300, std::nullopt, kMin), {360, 375, 720, 300});
    expectRect(withWidth(frame, 320, k16by9, kMin, kScreen), {360, 495, 320, 180});
    expectRect(withHeight(frame, 90, k16by9, kMin), {360, 585, 160, 90});
    // 9:16 at 90 high would be 50.6 wide: raised to 80 wide, and the height follows.
    expectRect(withHeight(frame, 90, 0.5625, kMin), {360, 675 - 80 / 0.5625, 80, 80 / 0.5625});
    EXPECT_EQ(wholePoints(2.5), 3);
    EXPECT_EQ(wholePoints(379.4), 379);
}

// The bar goes below the frame, else above it, else inside its bottom; right edges aligned, kept 8
// points inside the screen's sides.
TEST(StudioGeometryTest, TheBarSitsBelowAboveOrInsideTheFrame) {
    const QSizeF bar(400, 60);
    const struct {
        QRectF frame;
        QRectF expected;
    } cases[] = {
        {{360, 225, 720, 450}, {680, 153, 400, 60}},
        {{360, 20, 720, 450}, {680, 482, 400, 60}},
        {{0, 0, 1440, 900}, {1032, 4, 400, 60}},
        {{0, 300, 200, 200}, {8, 228, 400, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.frame));
        expectRect(controlBarFrame(bar, c.frame, kScreen), c.expected);
    }
}

// The size row goes above the frame, else below it, else inside its bottom; left edges aligned.
TEST(StudioGeometryTest, TheSizeRowSitsAboveBelowOrInsideTheFrame) {
    const QSizeF separator(10, 16);
    EXPECT_EQ(dimensionRowWidth(separator), 222);
    const struct {
        QRectF frame;
        QPointF row;
    } cases[] = {
        {{360, 225, 720, 450}, {360, 679}},
        {{360, 450, 720, 450}, {360, 424}},
        {{0, 0, 1440, 900}, {8, 4}},
        {{1300, 100, 140, 200}, {1210, 304}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.frame));
        const DimensionControls row = dimensionControls(separator, c.frame, kScreen);
        const qreal x = c.row.x(), y = c.row.y();
        expectRect(row.widthField, {x, y, 64, 22});
        expectRect(row.separator, {x + 68, y + 3, 10, 16});
        expectRect(row.heightField, {x + 82, y, 64, 22});
        expectRect(row.popup, {x + 154, y + 2.5, 68, 17});
    }
}

TEST(StudioGeometryTest, CursorsFollowTheHandlesAndTheOpenHandOnlyWellInside) {
    const QRectF frame(360, 225, 720, 450);
    const auto cursorAt = [&](QPointF point, bool locked) {
        for (const auto& region : cursorRegions(frame, locked)) {
            if (region.rect.contains(point)) return region.shape;
        }
        return Qt::ArrowCursor;
    };
    EXPECT_EQ(cursorAt({360, 675}, false), Qt::CrossCursor);
    EXPECT_EQ(cursorAt({1080, 225}, false), Qt::CrossCursor);
    EXPECT_EQ(cursorAt({720, 680}, false), Qt::SizeVerCursor);
    EXPECT_EQ(cursorAt({720, 220}, false), Qt::SizeVerCursor);
    EXPECT_EQ(cursorAt({355, 450}, false), Qt::SizeHorCursor);
    EXPECT_EQ(cursorAt({1085, 450}, false), Qt::SizeHorCursor);
    EXPECT_EQ(cursorAt({500, 236}, false), Qt::ArrowCursor) << "11 points inside: no open hand yet";
    EXPECT_EQ(cursorAt({500, 238}, false), Qt::OpenHandCursor);
    EXPECT_EQ(cursorAt({360, 675}, true), Qt::ArrowCursor) << "a locked frame has no handles";
    EXPECT_EQ(cursorAt({200, 100}, false), Qt::ArrowCursor);
    EXPECT_TRUE(cursorRegions(QRectF(0, 0, 20, 20), true).empty()) << "no inside left for the open hand";
}

}  // namespace
