#pragma once

// The studio frame's geometry, as pure functions: where the frame starts, its handles, what a
// press grabs, what a drag, a ratio, a typed size or an arrow key makes of it, how it is kept on
// the screen, and where the control bar and the size controls go beside it. All rectangles are in
// the studio view's own coordinates: points, origin at the bottom-left corner, y up (so "top" is
// the larger y). `bounds` is the view's rectangle, `minSize` the smallest width and height.

#include "video/selection/StudioDragMode.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <Qt>

#include <array>
#include <optional>
#include <vector>

namespace tarvo::video::studio {

inline constexpr qreal kHandleSize = 12;     // side of a handle square, points
inline constexpr qreal kHandleHitSlop = 4;   // grab margin around a handle, points
inline constexpr qreal kButtonMargin = 12;   // gap between the frame and the control bar, points
inline constexpr qreal kEdgeInset = 4;       // the bar and the size row keep this far from the top and bottom
inline constexpr qreal kSideInset = 8;       // and this far from the left and right edges
inline constexpr qreal kFieldWidth = 64;     // a size field, points
inline constexpr qreal kFieldHeight = 22;    // the size row's height, points
inline constexpr qreal kFieldGap = 4;        // between the row and the frame, and around the "×"
inline constexpr qreal kPopupGap = 8;        // between the height field and the ratio popup
inline constexpr qreal kPopupWidth = 68;     // the ratio popup, points
inline constexpr qreal kPopupHeight = 17;    // the ratio popup, points
inline constexpr qreal kOpenHandInset = 12;  // the open hand shows this far inside the frame's edges

// The frame a new studio view starts with: half the view, at least 480 × 320, at most 80 points
// less than the view each way, centred.
QRectF defaultSelectionRect(const QRectF& bounds);

struct Handle {
    QRectF rect;
    StudioDragMode mode;
};
// The eight handle squares centred on the frame's corners and side middles: top-left, top,
// top-right, right, bottom-right, bottom, bottom-left, left.
std::array<Handle, 8> handleRects(const QRectF& frame);

// What a press at `point` grabs: the first handle whose square grown by the slop holds it (none
// while the frame is locked), else the frame itself to move it, else nothing.
StudioDragMode dragModeAt(const QRectF& frame, bool isLocked, const QPointF& point);

// The frame a drag asks for, from the frame at the press and the pointer's travel since, before
// any minimum, ratio or bounds.
QRectF draggedFrame(StudioDragMode mode, const QRectF& start, const QPointF& travel);
// A free frame's drag raised to the minimum per side; the edge opposite the dragged one stays.
QRectF withFreeMinimum(const QRectF& raw, StudioDragMode mode, const QRectF& start, qreal minSize);

// The size of a frame of `ratio` hanging from the top edge `top`: as wide as `wantedWidth` where
// its height fits between the top edge and the bottom of `bounds`; else as high as that room and
// as wide as the ratio says; never smaller than the minimum either way.
QSizeF fitWidthBelowTop(double ratio, qreal minSize, qreal wantedWidth, qreal top, const QRectF& bounds);

// A ratio-locked drag: the edge or corner opposite the dragged one stays (the middle, for the top
// and bottom edges), sides at least the minimum, the ratio kept; side drags grow downwards from the
// top edge until the view's bottom, then only widen as the ratio lets them.
QRectF constrainToAspectRatio(const QRectF& raw, StudioDragMode mode, double ratio, const QRectF& start, qreal minSize,
                              const QRectF& bounds);

// A frame kept inside the bounds. A free frame has its width and height capped each on its own; a
// ratio-locked one is scaled by one factor, around `anchor` (a point of the frame given as its
// fraction across and up), so the recorded area keeps the ratio shown; then it is moved inside.
QRectF clampToBounds(const QRectF& frame, const QRectF& bounds, std::optional<double> ratio, qreal minSize,
                     const QPointF& anchor = {0, 1});
// The point of the frame that stays put during a drag of `mode`, as clampToBounds takes it.
QPointF dragAnchor(StudioDragMode mode);

// The frame after choosing `ratio`: the current width fitted below the current top edge, so the
// top-left corner stays.
QRectF withRatio(const QRectF& frame, double ratio, qreal minSize, const QRectF& bounds);
// The frame after a typed width or height `value` (already at least the minimum): the left edge
// and the top edge stay.
QRectF withWidth(const QRectF& frame, qreal value, std::optional<double> ratio, qreal minSize, const QRectF& bounds);
QRectF withHeight(const QRectF& frame, qreal value, std::optional<double> ratio, qreal minSize);

// Where the control bar of `barSize` goes: below the frame, else above it, else inside its bottom;
// right edges aligned, kept inside the view's sides.
QRectF controlBarFrame(const QSizeF& barSize, const QRectF& frame, const QRectF& bounds);

// The size row: width field, "×", height field, ratio popup; above the frame, else below it, else
// inside its bottom; left edges aligned, kept inside the view's sides.
struct DimensionControls {
    QRectF widthField;
    QRectF separator;
    QRectF heightField;
    QRectF popup;
};
qreal dimensionRowWidth(const QSizeF& separatorSize);
DimensionControls dimensionControls(const QSizeF& separatorSize, const QRectF& frame, const QRectF& bounds);

// The cursors over the view, first match wins: each handle's grab area (corners the crosshair, top
// and bottom the up-down arrows, sides the left-right arrows), then the frame's inside less 12
// points on every side the open hand. Elsewhere the view's default.
struct CursorRegion {
    QRectF rect;
    Qt::CursorShape shape;
};
std::vector<CursorRegion> cursorRegions(const QRectF& frame, bool isLocked);

// A size as the fields show it: rounded to a whole number, halves away from zero.
int wholePoints(qreal value);

}  // namespace tarvo::video::studio
