#pragma once

#include <QRectF>

namespace tarvo::video {

// The whole-point form of a rectangle a movie can be recorded from: x and y rounded down, width
// and height rounded up, and a positive odd width or height lowered by one (H.264 with 4:2:0 chroma
// needs even sides). Zero, even and negative sizes stay as they are after rounding. A rectangle
// with a coordinate or size that is not a finite number gives the null rectangle.
QRectF integralEvenRect(const QRectF& rect);

}  // namespace tarvo::video
