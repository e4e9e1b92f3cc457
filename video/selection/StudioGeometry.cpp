/*
 * Works out frames and the places of the controls beside them by arithmetic alone, keeping no
 * state between calls. In a drag, dragModeAt picks the mode, draggedFrame applies the travel,
 * withFreeMinimum or constrainToAspectRatio corrects the size, and clampToBounds comes last
 * because those steps may leave the bounds. The drag functions each switch on the mode, so they
 * must agree with dragAnchor on which edge or corner stays put. Ratio-locked sizes rest on
 * minimumSize and fitWidthBelowTop.
 */
#include "video/selection/StudioGeometry.h"

#include <algorithm>
#include <cmath>

namespace tarvo::video::studio {

namespace {

// A rectangle's top edge in y-up coordinates (QRectF's bottom() is y + height).
qreal maxY(const QRectF& rect) { return rect.y() + rect.height(); }
qreal maxX(const QRectF& rect) { return rect.x() + rect.width(); }

// The smallest frame of `ratio` whose sides are both at least the minimum.
QSizeF minimumSize(double ratio, qreal minSize) {
    // The shorter side takes the minimum: with 100, a ratio of 2 gives 200 × 100 and a ratio of
    // 0.5 gives 100 × 200.
    return ratio >= 1 ? QSizeF(ratio * minSize, minSize) : QSizeF(minSize, minSize / ratio);
}

// `size` put where the frame's `anchor` point was.
QRectF resizedAround(const QRectF& frame, const QSizeF& size, const QPointF& anchor) {
    // The anchor is turned into a point of the old frame, then the new origin is set back from it
    // by the same fractions of the new size. With anchor (1, 0), the bottom-right corner stays.
    const qreal ax = frame.x() + anchor.x() * frame.width();
    const qreal ay = frame.y() + anchor.y() * frame.height();
    return {ax - anchor.x() * size.width(), ay - anchor.y() * size.height(), size.width(), size.height()};
}

}  // namespace

// The 80-point cap is applied after the 480 × 320 floor and so wins in a small view: 500 points
// across gives 420, not 480. A 1440 × 900 view gives 720 × 450 at (360, 225).
QRectF defaultSelectionRect(const QRectF& bounds) {
    const qreal width = std::min(std::max(bounds.width() / 2, qreal(480)), bounds.width() - 80);
    const qreal height = std::min(std::max(bounds.height() / 2, qreal(320)), bounds.height() - 80);
    return {bounds.center().x() - width / 2, bounds.center().y() - height / 2, width, height};
}

// The order counts: dragModeAt and cursorRegions go through it from the start, so where grab areas
// overlap on a small frame, the earlier handle wins.
std::array<Handle, 8> handleRects(const QRectF& frame) {
    const auto square = [](qreal x, qreal y) {
        return QRectF(x - kHandleSize / 2, y - kHandleSize / 2, kHandleSize, kHandleSize);
    };
    const qreal left = frame.x(), right = maxX(frame), bottom = frame.y(), top = maxY(frame);
    const qreal midX = frame.center().x(), midY = frame.center().y();
    return {{{square(left, top), StudioDragMode::resizeTopLeft},
             {square(midX, top), StudioDragMode::resizeTop},
             {square(right, top), StudioDragMode::resizeTopRight},
             {square(right, midY), StudioDragMode::resizeRight},
             {square(right, bottom), StudioDragMode::resizeBottomRight},
             {square(midX, bottom), StudioDragMode::resizeBottom},
             {square(left, bottom), StudioDragMode::resizeBottomLeft},
             {square(left, midY), StudioDragMode::resizeLeft}}};
}

// Half a handle plus the slop is 10 points, so a press that far outside an edge still grabs its
// handle. Handles are tried before the frame because their inner halves lie over it and would
// otherwise only move it.
StudioDragMode dragModeAt(const QRectF& frame, bool isLocked, const QPointF& point) {
    if (!isLocked) {
        for (const Handle& handle : handleRects(frame)) {
            if (handle.rect.adjusted(-kHandleHitSlop, -kHandleHitSlop, kHandleHitSlop, kHandleHitSlop)
                    .contains(point)) {
                return handle.mode;
            }
        }
    }
    return frame.contains(point) ? StudioDragMode::move : StudioDragMode::none;
}

// The travel is the total since the press, applied to the unchanged start frame, so steps do not
// add up errors. Left and bottom drags shift the origin and take the same amount off the size,
// which holds the opposite edge: x 100, width 300 and dx 10 give x 110, width 290, right edge
// still 400. Pulling an edge past its opposite gives a negative size, which the minimum step then
// raises.
QRectF draggedFrame(StudioDragMode mode, const QRectF& start, const QPointF& travel) {
    const qreal x = start.x(), y = start.y(), w = start.width(), h = start.height();
    const qreal dx = travel.x(), dy = travel.y();
    switch (mode) {
        case StudioDragMode::none:
            return start;
        case StudioDragMode::move:
            return {x + dx, y + dy, w, h};
        case StudioDragMode::resizeTopLeft:
            return {x + dx, y, w - dx, h + dy};
        case StudioDragMode::resizeTop:
            return {x, y, w, h + dy};
        case StudioDragMode::resizeTopRight:
            return {x, y, w + dx, h + dy};
        case StudioDragMode::resizeRight:
            return {x, y, w + dx, h};
        case StudioDragMode::resizeBottomRight:
            return {x, y + dy, w + dx, h - dy};
        case StudioDragMode::resizeBottom:
            return {x, y + dy, w, h - dy};
        case StudioDragMode::resizeBottomLeft:
            return {x + dx, y + dy, w - dx, h - dy};
        case StudioDragMode::resizeLeft:
            return {x + dx, y, w - dx, h};
    }
    return start;
}

// QRectF's setWidth and setHeight keep the origin, which is right for right and top drags. Left
// and bottom drags must also move the origin back, measured from the start frame's far edge.
QRectF withFreeMinimum(const QRectF& raw, StudioDragMode mode, const QRectF& start, qreal minSize) {
    QRectF frame = raw;
    if (frame.width() < minSize) {
        frame.setWidth(minSize);
        if (mode == StudioDragMode::resizeTopLeft || mode == StudioDragMode::resizeBottomLeft ||
            mode == StudioDragMode::resizeLeft) {
            // With a start from 100 to 400, a minimum of 200 and the left edge dragged to 250, the
            // width goes from 150 to 200 and x to 200, so the right edge stays at 400.
            frame.moveLeft(maxX(start) - minSize);
        }
    }
    if (frame.height() < minSize) {
        frame.setHeight(minSize);
        if (mode == StudioDragMode::resizeBottomRight || mode == StudioDragMode::resizeBottom ||
            mode == StudioDragMode::resizeBottomLeft) {
            frame.moveTop(maxY(start) - minSize);  // QRectF's "top" is the smaller y
        }
    }
    return frame;
}

// With ratio 2, a wanted width of 400 needs a height of 200; if only 150 lies below the top edge,
// the result is 300 × 150.
QSizeF fitWidthBelowTop(double ratio, qreal minSize, qreal wantedWidth, qreal top, const QRectF& bounds) {
    const qreal wantedHeight = wantedWidth / ratio;
    const qreal room = top - bounds.y();
    qreal width = wantedWidth, height = wantedHeight;
    if (wantedHeight > room) {
        // Room below the minimum still gives the minimum height, so the result can reach below the
        // bounds; this function only sizes and does not move.
        height = std::max(minSize, room);
        width = ratio * height;
    }
    // Shortening can leave a tall ratio too narrow: ratio 0.5 in 150 points of room gives 75 ×
    // 150, which a minimum of 100 turns into 100 × 200.
    if (height < minSize || width < minSize) {
        return minimumSize(ratio, minSize);
    }
    return {width, height};
}

// One raw side decides the size and the ratio gives the other: the width for corners and sides,
// the height for the top and bottom edges. Positions are then rebuilt from the fixed edge of the
// start frame, since the raw origin no longer suits the new size.
QRectF constrainToAspectRatio(const QRectF& raw, StudioDragMode mode, double ratio, const QRectF& start, qreal minSize,
                              const QRectF& bounds) {
    // The ratio ties the sides together, so raising one side to its least value brings the other
    // to its own as well.
    const QSizeF least = minimumSize(ratio, minSize);
    const auto byWidth = [&] {
        const qreal width = std::max(raw.width(), least.width());
        return QSizeF(width, width / ratio);
    };
    const auto byHeight = [&] {
        const qreal height = std::max(raw.height(), least.height());
        return QSizeF(ratio * height, height);
    };
    // Side drags alone are limited by the room below the top edge; the other drags can outgrow the
    // bounds here.
    const auto fitted = [&] {
        return fitWidthBelowTop(ratio, minSize, std::max(raw.width(), least.width()), maxY(start), bounds);
    };
    const auto at = [](qreal x, qreal y, const QSizeF& size) { return QRectF(QPointF(x, y), size); };
    switch (mode) {
        case StudioDragMode::none:
        case StudioDragMode::move:
            return raw;
        // The raw height is ignored. With ratio 2 and a start of 200 × 100 at (100, 100), travel
        // (-100, 30) gives 300 × 150 at (0, 100), the bottom-right corner still at (300, 100).
        case StudioDragMode::resizeTopLeft: {
            const QSizeF size = byWidth();
            return at(maxX(start) - size.width(), raw.y(), size);
        }
        case StudioDragMode::resizeTopRight:
            return at(raw.x(), raw.y(), byWidth());
        // The raw y follows the pointer, not the height the ratio gives, so y is counted down from
        // the start's top edge.
        case StudioDragMode::resizeBottomRight: {
            const QSizeF size = byWidth();
            return at(raw.x(), maxY(start) - size.height(), size);
        }
        case StudioDragMode::resizeBottomLeft: {
            const QSizeF size = byWidth();
            return at(maxX(start) - size.width(), maxY(start) - size.height(), size);
        }
        // The width follows the height, spread evenly about the start's middle: at ratio 2, 50
        // points more height add 50 points on each side.
        case StudioDragMode::resizeTop: {
            const QSizeF size = byHeight();
            return at(start.center().x() - size.width() / 2, raw.y(), size);
        }
        case StudioDragMode::resizeBottom: {
            const QSizeF size = byHeight();
            return at(start.center().x() - size.width() / 2, maxY(start) - size.height(), size);
        }
        // With ratio 2, a start of 200 × 100 whose top is at 200 and bounds from 0, pulling right
        // by 100 gives 300 × 150 at y 50; pulling by 400 stops at 400 × 200 at y 0.
        case StudioDragMode::resizeRight: {
            const QSizeF size = fitted();
            return at(raw.x(), maxY(start) - size.height(), size);
        }
        case StudioDragMode::resizeLeft: {
            const QSizeF size = fitted();
            return at(maxX(start) - size.width(), maxY(start) - size.height(), size);
        }
    }
    return raw;
}

QRectF clampToBounds(const QRectF& frame, const QRectF& bounds, std::optional<double> ratio, qreal minSize,
                     const QPointF& anchor) {
    QRectF clamped = frame;
    if (!ratio) {
        // The minimum is not applied to a free frame here, so bounds smaller than it win.
        clamped.setWidth(std::min(frame.width(), bounds.width()));
        clamped.setHeight(std::min(frame.height(), bounds.height()));
    } else if (frame.width() > bounds.width() || frame.height() > bounds.height()) {
        // One factor for both sides keeps the ratio; a screen too small for the least frame of the
        // ratio wins over the minimum, so the frame still stays on it.
        const qreal factor = std::min(bounds.width() / frame.width(), bounds.height() / frame.height());
        // A 600 × 300 frame in bounds of 400 × 300 is scaled by 2/3 to 400 × 200; capping the
        // width alone would have changed its ratio.
        QSizeF size = frame.size() * factor;
        const QSizeF least = minimumSize(*ratio, minSize);
        if ((size.width() < minSize || size.height() < minSize) && least.width() <= bounds.width() &&
            least.height() <= bounds.height()) {
            size = least;
        }
        clamped = resizedAround(frame, size, anchor);
    }
    // The size must be settled before this: a frame no larger than the bounds can be pushed in at
    // one edge without leaving at the other. The moves keep the size.
    if (clamped.x() < bounds.x()) clamped.moveLeft(bounds.x());
    if (clamped.y() < bounds.y()) clamped.moveTop(bounds.y());
    if (maxX(clamped) > maxX(bounds)) clamped.moveLeft(maxX(bounds) - clamped.width());
    if (maxY(clamped) > maxY(bounds)) clamped.moveTop(maxY(bounds) - clamped.height());
    return clamped;
}

// Fractions run from the left and from the bottom, so (1, 0) is the bottom-right corner. Left and
// right drags hold a top corner, not a side's middle, because constrainToAspectRatio grows them
// downwards; a change there needs the same change here.
QPointF dragAnchor(StudioDragMode mode) {
    switch (mode) {
        case StudioDragMode::resizeTopLeft:
            return {1, 0};
        case StudioDragMode::resizeTop:
            return {0.5, 0};
        case StudioDragMode::resizeTopRight:
            return {0, 0};
        case StudioDragMode::resizeBottom:
            return {0.5, 1};
        case StudioDragMode::resizeBottomLeft:
        case StudioDragMode::resizeLeft:
            return {1, 1};
        case StudioDragMode::none:
        case StudioDragMode::move:
        case StudioDragMode::resizeRight:
        case StudioDragMode::resizeBottomRight:
            return {0, 1};
    }
    return {0, 1};
}

// The old height matters only through the top edge: 400 × 300 at (100, 100) set to ratio 1, with
// bounds from 0, becomes 400 × 400 at (100, 0).
QRectF withRatio(const QRectF& frame, double ratio, qreal minSize, const QRectF& bounds) {
    const qreal top = maxY(frame);
    const QSizeF size = fitWidthBelowTop(ratio, minSize, frame.width(), top, bounds);
    return {frame.x(), top - size.height(), size.width(), size.height()};
}

// A locked frame may come out narrower than typed: 1000 at ratio 2 with 300 points below the top
// edge gives 600 × 300. A free frame takes the value as it is, without regard to the bounds.
QRectF withWidth(const QRectF& frame, qreal value, std::optional<double> ratio, qreal minSize, const QRectF& bounds) {
    if (!ratio) {
        return {frame.x(), frame.y(), value, frame.height()};
    }
    const qreal top = maxY(frame);
    const QSizeF size = fitWidthBelowTop(*ratio, minSize, value, top, bounds);
    return {frame.x(), top - size.height(), size.width(), size.height()};
}

// No bounds are taken, so a tall value can reach below the view until the frame is clamped.
QRectF withHeight(const QRectF& frame, qreal value, std::optional<double> ratio, qreal minSize) {
    const qreal top = maxY(frame);
    if (!ratio) {
        return {frame.x(), top - value, frame.width(), value};
    }
    qreal height = value, width = *ratio * value;
    // Only the width needs the check, as the value already meets the minimum. At ratio 0.5 and
    // minimum 100, a typed 150 would be 75 wide, so the frame becomes 100 × 200, higher than
    // typed.
    if (width < minSize) {
        width = minSize;
        height = minSize / *ratio;
    }
    return {frame.x(), top - height, width, height};
}

// Each place is tried in turn and the next used only if the edge inset is broken. A 40-point bar
// under a frame at y 30 would start at -22, so it goes above; if the frame also fills the view
// upwards, the bar lies over its bottom.
QRectF controlBarFrame(const QSizeF& barSize, const QRectF& frame, const QRectF& bounds) {
    const qreal bw = barSize.width(), bh = barSize.height();
    qreal y = frame.y() - kButtonMargin - bh;
    if (y < bounds.y() + kEdgeInset) {
        y = maxY(frame) + kButtonMargin;
        if (y + bh > maxY(bounds) - kEdgeInset) {
            y = std::max(bounds.y() + kEdgeInset, frame.y() + kEdgeInset);
        }
    }
    qreal x = maxX(frame) - bw;
    x = std::max(x, bounds.x() + kSideInset);
    // The right limit comes last and so wins if the bar is too wide for both insets.
    x = std::min(x, maxX(bounds) - kSideInset - bw);
    return {x, y, bw, bh};
}

// The fixed parts add up to 212 points, so a separator 10 wide gives 222. This sum must match the
// positions laid out in dimensionControls, which uses it to keep the popup off the right edge.
qreal dimensionRowWidth(const QSizeF& separatorSize) {
    return kFieldWidth + kFieldGap + separatorSize.width() + kFieldGap + kFieldWidth + kPopupGap + kPopupWidth;
}

// Tries above before below, the reverse of controlBarFrame, so with room on both sides the row and
// the bar do not meet. When both fall inside the frame they share the same y, the row aligned left
// and the bar right.
DimensionControls dimensionControls(const QSizeF& separatorSize, const QRectF& frame, const QRectF& bounds) {
    qreal y = maxY(frame) + kFieldGap;
    if (y + kFieldHeight > maxY(bounds) - kEdgeInset) {
        y = frame.y() - kFieldGap - kFieldHeight;
        if (y < bounds.y() + kEdgeInset) {
            y = std::max(bounds.y() + kEdgeInset, frame.y() + kEdgeInset);
        }
    }
    qreal x = frame.x();
    x = std::max(x, bounds.x() + kSideInset);
    x = std::min(x, maxX(bounds) - kSideInset - dimensionRowWidth(separatorSize));
    const qreal sw = separatorSize.width(), sh = separatorSize.height();
    const qreal heightX = x + kFieldWidth + kFieldGap + sw + kFieldGap;
    // The four rectangles fill the struct by position and have one type, so a swapped pair would
    // still compile. The separator and the popup are centred on the field height, the popup 2.5
    // points up.
    return {
        QRectF(x, y, kFieldWidth, kFieldHeight),
        QRectF(x + kFieldWidth + kFieldGap, y + (kFieldHeight - sh) / 2, sw, sh),
        QRectF(heightX, y, kFieldWidth, kFieldHeight),
        QRectF(heightX + kFieldWidth + kPopupGap, y + (kFieldHeight - kPopupHeight) / 2, kPopupWidth, kPopupHeight)};
}

// Uses the same handles, order and slop as dragModeAt, so a resize cursor shows exactly where a
// press would resize; changing one means changing both.
std::vector<CursorRegion> cursorRegions(const QRectF& frame, bool isLocked) {
    std::vector<CursorRegion> regions;
    if (!isLocked) {
        for (const Handle& handle : handleRects(frame)) {
            Qt::CursorShape shape = Qt::CrossCursor;
            if (handle.mode == StudioDragMode::resizeTop || handle.mode == StudioDragMode::resizeBottom) {
                shape = Qt::SizeVerCursor;
            } else if (handle.mode == StudioDragMode::resizeLeft || handle.mode == StudioDragMode::resizeRight) {
                shape = Qt::SizeHorCursor;
            }
            regions.push_back(
                {handle.rect.adjusted(-kHandleHitSlop, -kHandleHitSlop, kHandleHitSlop, kHandleHitSlop), shape});
        }
    }
    // Handle areas reach 10 points into the frame, so the 12-point inset keeps clear of them. A
    // frame 24 points or less across or high has no such inside and gets no open hand.
    const QRectF inside = frame.adjusted(kOpenHandInset, kOpenHandInset, -kOpenHandInset, -kOpenHandInset);
    if (inside.width() > 0 && inside.height() > 0) {
        regions.push_back({inside, Qt::OpenHandCursor});
    }
    return regions;
}

// Rounds rather than cuts off, so a side of 639.6 left by a ratio shows as 640, not 639.
int wholePoints(qreal value) { return static_cast<int>(std::lround(value)); }

}  // namespace tarvo::video::studio
