#pragma once

// Internal to the screen grabber: the pointer's image from XFixes, blended into frames.

#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace plat::x11 {

struct CursorImage {
    QRect rect;                // root coordinates: the pointer's position less the hot spot, and the image's size
    std::uint32_t serial = 0;  // changes whenever the cursor's image does
    std::vector<std::uint32_t> argb;  // premultiplied, row by row

    bool operator==(const CursorImage& other) const { return rect == other.rect && serial == other.serial; }
};

// The cursor as it is now; none when the server does not answer.
std::optional<CursorImage> currentCursor(xcb_connection_t* connection);

// Draws `cursor` over BGRX pixels that show the root's `area` (the frame's top-left is
// area.topLeft()), clipped to the frame.
void blendCursor(std::uint8_t* pixels, int stride, const QRect& area, const CursorImage& cursor);

}  // namespace plat::x11
