/*
 * Rounds all four values first, then refuses the whole rectangle if one does not fit, so the
 * integer cast in evenSide stays in range.
 */
#include "video/selection/IntegralEvenRect.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace tarvo::video {

namespace {

// 2^63: the rounded values must fit a signed 64-bit integer.
constexpr double kLimit = 9223372036854775808.0;

// The upper limit is excluded because 2^63 itself overflows, while -2^63 fits.
bool fitsInt64(double value) { return std::isfinite(value) && value >= -kLimit && value < kLimit; }

// A width of 100.2 arrives as 101 and leaves as 100; 1 becomes 0.
double evenSide(double roundedUp) {
    const auto whole = static_cast<std::int64_t>(roundedUp);
    return whole > 0 && whole % 2 != 0 ? static_cast<double>(whole - 1) : roundedUp;
}

}  // namespace

QRectF integralEvenRect(const QRectF& rect) {
    const std::array<double, 4> rounded{std::floor(rect.x()), std::floor(rect.y()), std::ceil(rect.width()),
                                        std::ceil(rect.height())};
    for (const double value : rounded) {
        if (!fitsInt64(value)) return {};
    }
    return {rounded[0], rounded[1], evenSide(rounded[2]), evenSide(rounded[3])};
}

}  // namespace tarvo::video
