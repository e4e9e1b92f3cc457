#pragma once

#include <QString>

#include <compare>
#include <cstdint>

namespace plat {

// A point or span on a media timeline: value / timescale seconds, compared and added exactly
// (no floating point), so that equal times from different timescales compare equal and sums
// of many small spans do not drift.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
    bool valid = true;

    static MediaTime zero() { return {0, 1, true}; }
    static MediaTime invalid() { return {0, 1, false}; }
    static MediaTime make(std::int64_t value, std::int32_t timescale) { return {value, timescale, timescale > 0}; }
    // Rounded to the nearest tick of the timescale, halves away from zero.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);

    double seconds() const;
    bool isValid() const { return valid && timescale > 0; }
    // The same time on another timescale, rounded halves away from zero.
    MediaTime convertedTo(std::int32_t newTimescale) const;
    // Ticks of the given timescale, rounded halves away from zero.
    std::int64_t ticks(std::int32_t newTimescale) const { return convertedTo(newTimescale).value; }

    QString description() const;

    // Invalid operands give an invalid result. The result's timescale is the larger one when one
    // divides the other, else their product clamped to the int32 range (then rounded).
    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
    // Invalid times order before every valid one and equal each other.
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }
};

// The one clock every media buffer is stamped with: CLOCK_MONOTONIC in nanoseconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual MediaTime now() const = 0;
};

class HostClock final : public Clock {
public:
    static constexpr std::int32_t kTimescale = 1'000'000'000;
    MediaTime now() const override;
    static const HostClock& shared();
};

}  // namespace plat
