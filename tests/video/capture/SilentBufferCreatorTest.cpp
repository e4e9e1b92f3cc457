/*
 * Checks how the gap between a start time and a microphone buffer is filled with silence. Each
 * test passes a start and a buffer whose timestamp marks the end of the gap, then looks at the
 * times, format and sizes of the buffers that come back. The cases go from a short gap in one
 * piece, through a long one in several, to gaps too small or negative to fill.
 */
#include "video/capture/SilentBufferCreator.h"

#include <gtest/gtest.h>

using plat::AudioFormat;
using plat::MediaTime;
using plat::SampleBuffer;
using plat::SampleFormat;
using tarvo::video::SilentBufferCreator;

namespace {

// The 480 frames follow the gap and must not count towards the silence; the tests vary only the
// format and the time.
SampleBuffer microphoneBuffer(const AudioFormat& format, MediaTime pts) {
    return SampleBuffer(plat::AudioPayload::silence(format, 480), pts);
}

// Adds up the pieces, so the length of the whole gap can be checked however it was split.
std::int64_t totalFrames(const std::vector<SampleBuffer>& buffers) {
    std::int64_t frames = 0;
    for (const auto& buffer : buffers) frames += buffer.audio()->frames;
    return frames;
}

TEST(SilentBufferCreator, FillsTheGapInTheMicrophoneFormat) {
    // 0.5 s before a 48 kHz buffer of 8 bytes a frame: 24,000 frames in 192,000 zero bytes at s.
    const AudioFormat interleaved{48000, 2, SampleFormat::f32, true};
    const MediaTime start = MediaTime::fromSeconds(100.0, 1'000'000'000);
    const auto buffers =
        SilentBufferCreator().makeSilentBuffers(start, microphoneBuffer(interleaved, start + MediaTime::make(1, 2)));
    // An assertion that ends the test, since the lines below index into the vector.
    ASSERT_EQ(buffers.size(), 1U);
    EXPECT_EQ(buffers[0].presentationTime(), start);
    EXPECT_EQ(buffers[0].audio()->format, interleaved);
    EXPECT_EQ(buffers[0].audio()->frames, 24000);
    ASSERT_EQ(buffers[0].audio()->planes.size(), 1U);
    EXPECT_EQ(buffers[0].audio()->planes[0].size(), 192000U);
    EXPECT_TRUE(buffers[0].isValid());

    // Planar: a full plane per channel, not half the data in one block.
    const AudioFormat planar{48000, 2, SampleFormat::f32, false};
    const auto planarBuffers =
        SilentBufferCreator().makeSilentBuffers(start, microphoneBuffer(planar, start + MediaTime::make(1, 2)));
    ASSERT_EQ(planarBuffers.size(), 1U);
    ASSERT_EQ(planarBuffers[0].audio()->planes.size(), 2U);
    // 24,000 frames of one 4-byte sample each make 96,000 bytes in either plane.
    for (const auto& plane : planarBuffers[0].audio()->planes) EXPECT_EQ(plane.size(), 96000U);
    EXPECT_TRUE(planarBuffers[0].isValid());
}

TEST(SilentBufferCreator, ALongGapComesInOneSecondPiecesSharingOneBlock) {
    const AudioFormat format{44100, 2, SampleFormat::s16, true};
    const MediaTime start = MediaTime::make(10, 1);
    // The gap is 2.5 s, or 110,250 frames: two pieces of 44,100 at 10 s and 11 s, and a rest of
    // 22,050 at 12 s.
    const auto buffers =
        SilentBufferCreator().makeSilentBuffers(start, microphoneBuffer(format, MediaTime::fromSeconds(12.5, 1000)));
    ASSERT_EQ(buffers.size(), 3U);
    EXPECT_EQ(totalFrames(buffers), 110250);
    EXPECT_EQ(buffers[1].presentationTime(), MediaTime::make(11, 1));
    EXPECT_EQ(buffers[2].presentationTime(), MediaTime::make(12, 1));
    EXPECT_EQ(buffers[2].audio()->frames, 22050);
    // The two full seconds hold the same payload, so a longer gap doesn't need a new block for
    // each second.
    EXPECT_EQ(buffers[0].audio(), buffers[1].audio());
}

TEST(SilentBufferCreator, NothingForABufferAtOrBeforeTheStart) {
    const AudioFormat format{};
    const MediaTime start = MediaTime::make(10, 1);
    // The calls below cover a gap of zero, one of minus a second, an invalid start, and one of a
    // microsecond, which rounds down to no frame at all.
    SilentBufferCreator creator;
    EXPECT_TRUE(creator.makeSilentBuffers(start, microphoneBuffer(format, start)).empty());
    EXPECT_TRUE(creator.makeSilentBuffers(start, microphoneBuffer(format, MediaTime::make(9, 1))).empty());
    EXPECT_TRUE(creator.makeSilentBuffers(MediaTime::invalid(), microphoneBuffer(format, start)).empty());
    // Less than one frame of gap.
    EXPECT_TRUE(
        creator.makeSilentBuffers(start, microphoneBuffer(format, start + MediaTime::make(1, 1'000'000))).empty());
}

}  // namespace
