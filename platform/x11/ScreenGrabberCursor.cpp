/*
 * Fetches the X server's current cursor picture and blends it into a grabbed BGRX frame in memory.
 * The two steps share only a CursorImage, whose rectangle is in root-window coordinates, so one
 * fetched cursor can be drawn into a buffer covering any area.
 */
#include "platform/x11/ScreenGrabberCursor.h"

#include "platform/x11/XcbSupport.h"

#include <xcb/xfixes.h>

#include <algorithm>

namespace plat::x11 {

std::optional<CursorImage> currentCursor(xcb_connection_t* connection) {
    const auto reply =
        ownedReply(xcb_xfixes_get_cursor_image_reply(connection, xcb_xfixes_get_cursor_image(connection), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    CursorImage cursor;
    // The reply gives the hotspot's position, so subtracting the offset yields the top-left
    // corner: hotspot (100, 50) with offset (4, 2) gives (96, 48).
    cursor.rect = QRect(reply->x - reply->xhot, reply->y - reply->yhot, reply->width, reply->height);
    cursor.serial = reply->cursor_serial;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    if (count < reply->width * reply->height) {
        return std::nullopt;
    }
    cursor.argb.assign(pixels, pixels + count);
    return cursor;
}

// `pixels` must point at the area's top-left pixel, with `stride` in bytes; clipping to the area
// keeps writes inside the buffer.
void blendCursor(std::uint8_t* pixels, int stride, const QRect& area, const CursorImage& cursor) {
    const QRect visible = cursor.rect & area;
    if (visible.isEmpty()) {
        return;
    }
    for (int y = visible.top(); y <= visible.bottom(); ++y) {
        const std::uint32_t* source = cursor.argb.data() +
                                      static_cast<std::size_t>(y - cursor.rect.top()) * cursor.rect.width() +
                                      (visible.left() - cursor.rect.left());
        std::uint8_t* target =
            pixels + static_cast<std::size_t>(y - area.top()) * stride + (visible.left() - area.left()) * 4;
        for (int x = 0; x < visible.width(); ++x, ++source, target += 4) {
            const std::uint32_t argb = *source;
            const std::uint32_t alpha = argb >> 24;
            if (alpha == 0) {
                continue;
            }
            // Premultiplied "over": target = source + target × (1 − alpha).
            const std::uint32_t keep = 255 - alpha;
            const std::uint32_t channels[3] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF};  // B, G, R
            for (int c = 0; c < 3; ++c) {
                // Adding 127 rounds to nearest: source 100, alpha 128 over 200 gives 100 + 25527 /
                // 255 = 200. The cap stops a channel larger than its alpha from wrapping.
                target[c] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, channels[c] + (target[c] * keep + 127) / 255));
            }
        }
    }
}

}  // namespace plat::x11
