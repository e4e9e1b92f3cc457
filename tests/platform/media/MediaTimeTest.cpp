/*
 * Checks that media times, a whole count of ticks with a timescale in ticks per second, round to
 * the nearest tick on conversion and otherwise add, subtract and compare exactly. Values enter
 * through make or fromSeconds and are judged as ticks, seconds or whole times. The last test reads
 * the shared host clock twice.
 */
#include "platform/media/MediaTime.h"

#include <gtest/gtest.h>

using plat::MediaTime;

TEST(MediaTime, FromSecondsRoundsHalvesAwayFromZero) {
    struct Case {
        double seconds;
        int timescale;
        std::int64_t value;
    };
    // 0.25 s and 1.5 s have exact binary forms, so 2.5 and 1.5 ticks are true ties.
    const Case cases[] = {{0.23, 10, 2}, {0.25, 10, 3}, {-0.25, 10, -3}, {0.04, 10, 0}, {1.5, 1, 2}, {12.0, 600, 7200}};
    for (const auto& c : cases) {
        const MediaTime time = MediaTime::fromSeconds(c.seconds, c.timescale);
        EXPECT_EQ(time.value, c.value) << c.seconds << " at " << c.timescale;
        EXPECT_EQ(time.timescale, c.timescale);
    }
    EXPECT_FALSE(MediaTime::fromSeconds(1.0, 0).isValid());
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 10).isValid());
}

TEST(MediaTime, ArithmeticAndComparisonAreExactAcrossTimescales) {
    const MediaTime third = MediaTime::make(1, 3);
    EXPECT_EQ(third + third + third, MediaTime::make(1, 1));
    EXPECT_EQ(MediaTime::make(15, 1) - MediaTime::make(3000, 1000), MediaTime::make(12, 1));
    // Over the common timescale 4410000 this is 147 + 100 ticks.
    EXPECT_EQ(MediaTime::make(3, 90000) + MediaTime::make(1, 44100), MediaTime::make(247, 4410000));
    EXPECT_LT(MediaTime::make(1, 30), MediaTime::make(34, 1000));
    EXPECT_EQ(MediaTime::make(2, 4), MediaTime::make(1, 2));
    // Nanosecond host times minus a paused offset keep every nanosecond.
    const MediaTime host = MediaTime::make(123'456'789'012'345, 1'000'000'000);
    EXPECT_EQ((host - MediaTime::make(3, 1)).value, 123'453'789'012'345);
    EXPECT_FALSE((host + MediaTime::invalid()).isValid());
    // An invalid time sorts below even a negative one.
    EXPECT_LT(MediaTime::invalid(), MediaTime::make(-5, 1));
}

TEST(MediaTime, ConversionRoundsToTheNewTimescale) {
    EXPECT_EQ(MediaTime::make(1, 30).ticks(90000), 3000);
    EXPECT_EQ(MediaTime::make(1, 3).ticks(10), 3);
    EXPECT_EQ(MediaTime::make(-1, 4).ticks(10), -3);
    EXPECT_EQ(MediaTime::make(15, 10).seconds(), 1.5);
}

TEST(HostClock, IsMonotonicInNanoseconds) {
    const MediaTime first = plat::HostClock::shared().now();
    const MediaTime second = plat::HostClock::shared().now();
    EXPECT_EQ(first.timescale, 1'000'000'000);
    // Equality is allowed, since two reads may fall in the same nanosecond.
    EXPECT_LE(first, second);
}
