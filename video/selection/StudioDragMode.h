#pragma once

namespace tarvo::video {

// What a mouse drag on the studio frame does: nothing, move the frame, or move the edge or corner
// named (top is the larger y, since the frame's coordinates grow upwards).
enum class StudioDragMode : int {
    none = 0,
    move = 1,
    resizeTopLeft = 2,
    resizeTop = 3,
    resizeTopRight = 4,
    resizeRight = 5,
    resizeBottomRight = 6,
    resizeBottom = 7,
    resizeBottomLeft = 8,
    resizeLeft = 9,
};

}  // namespace tarvo::video
