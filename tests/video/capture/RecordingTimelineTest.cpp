#include "video/capture/RecordingTimeline.h"

#include <gtest/gtest.h>

using plat::MediaTime;
using tarvo::video::RecordingTimeline;

namespace {

MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds, 1000); }

TEST(RecordingTimeline, OffsetsFollowThePausedSpansBeforeEachBuffer) {
    RecordingTimeline timeline;
    EXPECT_EQ(timeline.pausedOffset(at(5)), MediaTime::zero());
    timeline.pause(at(10));
    EXPECT_TRUE(timeline.isPaused());
    timeline.resume(at(13));
    timeline.pause(at(20));
    timeline.resume(at(22));
    EXPECT_EQ(timeline.totalPausedTime(), at(5));
    // Paused 10 s to 13 s: a frame captured at 15 s is written at 12 s; after a second pause of
    // 2 s, one captured at 30 s is written at 25 s.
    EXPECT_EQ(at(15) - *timeline.pausedOffset(at(15)), at(12));
    EXPECT_EQ(at(30) - *timeline.pausedOffset(at(30)), at(25));
    // Decided by presentation time: captured before the pause, written unshifted however late
    // it arrives; captured inside a span, never written.
    EXPECT_EQ(timeline.pausedOffset(at(9.99)), MediaTime::zero());
    EXPECT_FALSE(timeline.pausedOffset(at(10)).has_value());
    EXPECT_FALSE(timeline.pausedOffset(at(12.5)).has_value());
    EXPECT_EQ(timeline.pausedOffset(at(13)), at(3));
}

TEST(RecordingTimeline, AnOpenPauseHoldsBackEverythingAfterIt) {
    RecordingTimeline timeline;
    timeline.pause(at(4));
    timeline.pause(at(6));  // already paused
    EXPECT_FALSE(timeline.pausedOffset(at(100)).has_value());
    EXPECT_EQ(timeline.pausedOffset(at(3)), MediaTime::zero());
    timeline.resume(at(7));
    timeline.resume(at(9));  // not paused
    EXPECT_EQ(timeline.pausedOffset(at(100)), at(3));
    EXPECT_FALSE(timeline.isPaused());
}

TEST(RecordingTimeline, TheFirstSessionStartWins) {
    RecordingTimeline timeline;
    EXPECT_FALSE(timeline.sessionStart().has_value());
    EXPECT_EQ(timeline.setSessionStartIfUnset(at(2)), at(2));
    EXPECT_EQ(timeline.setSessionStartIfUnset(at(1)), at(2));
    EXPECT_EQ(timeline.sessionStart(), at(2));
}

}  // namespace
