#pragma once

#include <QRectF>

namespace tarvo::video {

// The form every recorded area takes: x and y rounded down to whole points, width and height
// rounded up, and a positive odd width or height lowered by one (H.264 with 4:2:0 chroma needs
// even sides). Zero, even and negative sizes stay as rounded. A rectangle with a value that is not
// a finite number, or that lies beyond the signed 64-bit range once rounded, has no such form: it
// gives the null rectangle, which every minimum-size check refuses.
QRectF integralEvenRect(const QRectF& rect);

}  // namespace tarvo::video
