/*
 * Does integer arithmetic on times held as ticks over a timescale, and reads the monotonic clock.
 * Sums and differences first bring both operands to one timescale through the 128-bit rescaling
 * that conversions also use, while comparison cross-multiplies and so never rounds. Invalid
 * operands pass through as invalid results.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <numeric>

namespace plat {
namespace {

using Wide = __int128;

// value * to / from, rounded halves away from zero.
std::int64_t rescaleRounded(std::int64_t value, std::int64_t to, std::int64_t from) {
    const Wide product = static_cast<Wide>(value) * to;
    const Wide half = from / 2;
    // Division truncates towards zero, so half the divisor is added to the magnitude and the sign
    // put back after: 3 ticks of 1/2 become 2 whole seconds, and -3 become -2.
    const Wide rounded = product >= 0 ? (product + half) / from : -((-product + half) / from);
    if (rounded > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (rounded < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

std::int32_t commonTimescale(std::int32_t a, std::int32_t b) {
    // Timescales 600 and 44100 meet at 88200, where both convert without rounding. With 1000000000
    // and 44100 the multiple passes int32, so the larger is kept and the other operand may be
    // rounded.
    const std::int64_t lcm = std::lcm<std::int64_t>(a, b);
    return lcm > std::numeric_limits<std::int32_t>::max() ? std::max(a, b) : static_cast<std::int32_t>(lcm);
}

MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    const std::int32_t scale = commonTimescale(a.timescale, b.timescale);
    const std::int64_t left = rescaleRounded(a.value, scale, a.timescale);
    const std::int64_t right = rescaleRounded(b.value, scale, b.timescale);
    return MediaTime::make(sign > 0 ? left + right : left - right, scale);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0) return invalid();
    return make(static_cast<std::int64_t>(std::round(seconds * timescale)), timescale);
}

double MediaTime::seconds() const {
    // NaN keeps an invalid time from passing for zero seconds.
    return isValid() ? static_cast<double>(value) / timescale : std::numeric_limits<double>::quiet_NaN();
}

MediaTime MediaTime::convertedTo(std::int32_t newTimescale) const {
    if (!isValid() || newTimescale <= 0) return invalid();
    return make(rescaleRounded(value, newTimescale, timescale), newTimescale);
}

QString MediaTime::description() const {
    if (!isValid()) return QStringLiteral("invalid");
    return QStringLiteral("%1/%2").arg(value).arg(timescale);
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return combine(a, b, +1); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return combine(a, b, -1); }

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    if (!a.isValid() || !b.isValid()) return a.isValid() <=> b.isValid();
    // Valid timescales are positive, so cross-multiplying keeps the order: 1/2 and 2/4 both give
    // 4.
    return static_cast<Wide>(a.value) * b.timescale <=> static_cast<Wide>(b.value) * a.timescale;
}

MediaTime HostClock::now() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return MediaTime::make(static_cast<std::int64_t>(now.tv_sec) * kTimescale + now.tv_nsec, kTimescale);
}

const HostClock& HostClock::shared() {
    static const HostClock clock;
    return clock;
}

}  // namespace plat
