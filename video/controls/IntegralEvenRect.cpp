#include "video/controls/IntegralEvenRect.h"

#include <cmath>

namespace tarvo::video {
namespace {

// Rounded up, then one less when positive and odd. Kept in double: every whole number past 2^53 is
// even, so no conversion to an integer type (and no overflow) is needed.
double evenCeil(double size) {
    const double whole = std::ceil(size);
    return whole > 0 && std::fmod(whole, 2.0) == 1.0 ? whole - 1 : whole;
}

}  // namespace

QRectF integralEvenRect(const QRectF& rect) {
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width()) ||
        !std::isfinite(rect.height())) {
        return {};
    }
    return {std::floor(rect.x()), std::floor(rect.y()), evenCeil(rect.width()), evenCeil(rect.height())};
}

}  // namespace tarvo::video
