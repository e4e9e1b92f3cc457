#pragma once

// The conversion of screen pixels into the encoder's pictures: B, G, R, X bytes (full-range RGB,
// as the X server's 24-bit visuals hold them) into YUV 4:2:0 of BT.709's matrix and limited range,
// the tags the encoder writes. swscale does this too, but in plain C for this pixel order, and at
// 1920×1080 its conversion cost a fifth of the recorder's time in full motion.

#include "platform/media/SampleBuffer.h"

#include <cstdint>

namespace plat::libav {

// Where a conversion's three planes lie: brightness, then blue and red difference, each colour
// sample standing for two by two pixels.
struct Yuv420Planes {
    std::uint8_t* const* planes = nullptr;
    const int* strides = nullptr;
};

// Converts `rows` of `source` (`width` pixels a row, `stride` bytes apart) into the same rows of
// `target`. Each colour sample is made from the average of its two by two pixels, so a colour row
// depends only on its own two rows: rows starting on an even row and ending on an even row or at
// the picture's `height` convert exactly as a whole conversion does. A last odd row or column
// stands for itself and its missing neighbour.
void convertScreenRowsToYuv420(const std::uint8_t* source, int stride, int width, int height, RowSpan rows,
                               const Yuv420Planes& target);

}  // namespace plat::libav
