// The pure parts of audio capture: the time stamps (dating by the server's reports, keeping them
// steady), the mix and the sample conversion.
#include "platform/audio/AudioMixer.h"
#include "platform/audio/CaptureClock.h"
#include "platform/audio/SampleConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {

using plat::AudioFormat;
using plat::SampleFormat;
using plat::audio::AudioMixer;
using plat::audio::CaptureClock;
using plat::audio::framesToNs;
using plat::audio::TimingReport;
using namespace std::chrono_literals;

constexpr int kRate = 1000;  // one frame per millisecond keeps the arithmetic readable
constexpr std::int64_t kMs = 1'000'000;

TEST(CaptureClockTest, CountsFramesFromTheAnchorAndMovesItOnlyOnRealDrift) {
    struct Step {
        std::int64_t measuredMs;
        std::int64_t frames;
        std::int64_t expectedMs;
        std::int64_t expectedSkip = 0;
    };
    // 20 ms of drift allowed, confirmed after 50 ms of sound, followed at once beyond 500 ms.
    const std::vector<Step> steps{
        {1000, 10, 1000},  // the first run anchors
        {1013, 10, 1010},  // 3 ms late: counted
        {1008, 10, 1020},  // 12 ms early: counted
        {1049, 10, 1030},  // 19 ms late: counted
        {1090, 10, 1040},  // 50 ms late once (a reader scheduled late): still counted, no gap...
        {1050, 10, 1050},  // ...and back in step, nothing dropped
        // 50 ms of frames lost (an overrun): every measurement is 50 ms late from here on.
        {1110, 10, 1060},
        {1120, 10, 1070},
        {1130, 10, 1080},
        {1140, 10, 1090},
        {1150, 10, 1100},
        {1160, 10, 1160},  // 50 ms of it: re-anchored forward, a gap
        // A device clock running fast: measured 50 ms early from here on.
        {1120, 10, 1170},
        {1130, 10, 1180},
        {1140, 10, 1190},
        {1150, 10, 1200},
        {1160, 10, 1210},
        {1170, 100, 1220, 50},  // re-anchored back; the frames that would overlap what ended at
                                // 1220 ms are skipped
        {1270, 10, 1270},
        {3000, 10, 3000},        // a source suspended for 1.7 s: re-anchored at once
        {2400, 10, 0, 10},       // 610 ms back, at once too: nothing of it is kept...
        {2410, 650, 3010, 600},  // ...nor anything before 3010 ms later on
        {3060, 10, 3060},
    };
    CaptureClock clock(kRate, 20 * kMs, 50 * kMs, 500 * kMs);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.measuredMs);
        const CaptureClock::Stamp stamp = clock.stamp(step.measuredMs * kMs, step.frames);
        EXPECT_EQ(stamp.skipFrames, step.expectedSkip);
        if (stamp.skipFrames < step.frames) {
            EXPECT_EQ(stamp.ptsNs, step.expectedMs * kMs);
        }
    }
    EXPECT_EQ(clock.anchorCount(), 5);
}

TEST(CaptureClockTest, FramesToNanosecondsRoundsToTheNearest) {
    EXPECT_EQ(framesToNs(44100, 44100), 1'000'000'000);
    EXPECT_EQ(framesToNs(1, 44100), 22676);  // 22675.7
    EXPECT_EQ(framesToNs(-1, 44100), -22676);
    EXPECT_EQ(framesToNs(882, 44100), 20'000'000);
}

TEST(TimingReportTest, DatesSoundByItsPositionFromWhatTheServerHadWritten) {
    constexpr std::int64_t kFrameBytes = 8;  // stereo float
    struct Case {
        const char* what;
        TimingReport report;
        std::int64_t position;
        std::optional<std::int64_t> expectedMs;
    };
    // Received at 10 s: 100 frames written, 5 ms more in the device, 2 ms on the way.
    const TimingReport written{10'000 * kMs, 100 * kFrameBytes, 2'000, 5'000, 0};
    TimingReport monitor = written;
    monitor.sinkUsec = 30'000;  // rendered 30 ms before the sink plays it
    const std::vector<Case> cases{
        {"the last frame written", written, 100 * kFrameBytes, 9'993},
        {"read before the report", written, 40 * kFrameBytes, 9'933},
        {"written after the report", written, 250 * kFrameBytes, 10'143},
        {"a monitor plays it later", monitor, 100 * kFrameBytes, 10'023},
        {"nothing written yet", TimingReport{10'000 * kMs, 0, 2'000, 5'000, 0}, 0, std::nullopt},
        {"nothing written yet, read since", TimingReport{10'000 * kMs, 0, 0, 0, 0}, 50 * kFrameBytes, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto capturedNs = c.report.captureTimeAt(c.position, kFrameBytes, kRate);
        EXPECT_EQ(capturedNs, c.expectedMs ? std::optional(*c.expectedMs * kMs) : std::nullopt);
    }
}

// Handed over as soon as the last frame was captured.
std::int64_t onTime(std::int64_t ptsNs, std::int64_t frames) { return ptsNs + frames * kMs; }

// A mixer at 1 kHz, mono, 10-frame blocks (10 ms), deadline 30 ms, starting at 0.
AudioMixer makeMixer() { return AudioMixer(kRate, 1, 0, 10ms, 30ms); }

std::vector<float> constant(std::size_t frames, float value) { return std::vector<float>(frames, value); }

// Concatenates blocks and checks they follow each other without a gap.
std::vector<float> joined(const std::vector<AudioMixer::Block>& blocks, std::int64_t firstPtsMs) {
    std::vector<float> all;
    std::int64_t expectedPts = firstPtsMs * kMs;
    for (const auto& block : blocks) {
        EXPECT_EQ(block.ptsNs, expectedPts);
        expectedPts += 10 * kMs;
        all.insert(all.end(), block.samples.begin(), block.samples.end());
    }
    return all;
}

TEST(AudioMixerTest, WithoutInputsSilenceComesOnTheCadence) {
    AudioMixer mixer = makeMixer();
    EXPECT_TRUE(mixer.takeReadyBlocks(9 * kMs).empty());  // the first block ends at 10 ms
    const auto blocks = mixer.takeReadyBlocks(35 * kMs);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(joined(blocks, 0), constant(30, 0.0f));
    EXPECT_EQ(mixer.takeReadyBlocks(39 * kMs).size(), 0u);
    EXPECT_EQ(mixer.takeReadyBlocks(40 * kMs).size(), 1u);
}

TEST(AudioMixerTest, PlacesEachInputBySamplesTimeStampAndClipsTheSum) {
    AudioMixer mixer = makeMixer();
    mixer.addInput(1);
    mixer.addInput(2);
    // Input 1 plays 0.5 from 3 ms to 23 ms; input 2 plays 0.75 from 15 ms to 30 ms, in two runs
    // whose stamps jitter by a frame (rounding), which must not open a gap.
    mixer.push(1, 3 * kMs, constant(20, 0.5f).data(), 20, onTime(3 * kMs, 20));
    mixer.push(1, 23 * kMs, nullptr, 7, onTime(23 * kMs, 7));  // a hole: silence up to 30 ms
    mixer.push(2, 15 * kMs, constant(5, 0.75f).data(), 5, onTime(15 * kMs, 5));
    mixer.push(2, 21 * kMs, constant(10, 0.75f).data(), 10, onTime(21 * kMs, 10));  // stamped 1 ms late
    const auto all = joined(mixer.takeReadyBlocks(30 * kMs), 0);
    ASSERT_EQ(all.size(), 30u);
    for (std::size_t frame = 0; frame < all.size(); ++frame) {
        const float one = frame >= 3 && frame < 23 ? 0.5f : 0.0f;
        const float two = frame >= 15 && frame < 30 ? 0.75f : 0.0f;
        EXPECT_FLOAT_EQ(all[frame], std::min(one + two, 1.0f)) << "frame " << frame;
    }
}

TEST(AudioMixerTest, WaitsForEveryPlayingInputUntilTheDeadline) {
    AudioMixer mixer = makeMixer();
    mixer.addInput(1);
    mixer.addInput(2);
    mixer.push(1, 0, constant(20, 0.25f).data(), 20, onTime(0, 20));
    // Input 2 has not delivered: blocks wait for it...
    EXPECT_TRUE(mixer.takeReadyBlocks(25 * kMs).empty());
    // ...until 30 ms after a block's end.
    const auto first = mixer.takeReadyBlocks(40 * kMs);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].samples, constant(10, 0.25f));
    // Input 2's first samples, stamped 0 ms, arrive late: the handed-out block stays as it was,
    // the rest is mixed in, and from its first stamp on input 2 counts as covering the past.
    mixer.push(2, 0, constant(20, 0.5f).data(), 20, onTime(0, 20));
    const auto second = mixer.takeReadyBlocks(40 * kMs);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].ptsNs, 10 * kMs);
    EXPECT_EQ(second[0].samples, constant(10, 0.75f));
}

TEST(AudioMixerTest, IdleAndRemovedInputsAreNotWaitedFor) {
    AudioMixer mixer = makeMixer();
    mixer.addInput(1);
    mixer.addInput(2);
    mixer.setInputIdle(2, true);  // a paused playback delivers nothing
    mixer.push(1, 0, constant(10, 0.5f).data(), 10, onTime(0, 10));
    ASSERT_EQ(mixer.takeReadyBlocks(10 * kMs).size(), 1u);
    // Input 1 ends mid-recording: what it delivered is kept, the mix goes on without waiting.
    mixer.push(1, 10 * kMs, constant(5, 0.5f).data(), 5, onTime(10 * kMs, 5));
    mixer.removeInput(1);
    const auto all = joined(mixer.takeReadyBlocks(30 * kMs), 10);
    std::vector<float> expected = constant(20, 0.0f);
    std::fill(expected.begin(), expected.begin() + 5, 0.5f);
    EXPECT_EQ(all, expected);
}

TEST(AudioMixerTest, AnInputThatJoinsLateLandsAtItsTime) {
    AudioMixer mixer = makeMixer();
    EXPECT_EQ(mixer.takeReadyBlocks(20 * kMs).size(), 2u);
    mixer.addInput(7);
    // Stamped 5 ms before the last handed-out block's end (capture latency): that part is
    // dropped, the rest is placed where it belongs. Then the playback ends.
    mixer.push(7, 15 * kMs, constant(20, 0.5f).data(), 20, onTime(15 * kMs, 20));
    mixer.removeInput(7);
    const auto all = joined(mixer.takeReadyBlocks(40 * kMs), 20);
    std::vector<float> expected = constant(20, 0.0f);
    std::fill(expected.begin(), expected.begin() + 15, 0.5f);
    EXPECT_EQ(all, expected);
}

TEST(AudioMixerTest, TheDeadlineGrowsWithTheLagOfTheInputs) {
    AudioMixer mixer = makeMixer();
    mixer.addInput(1);
    // A sink that renders far ahead hands its monitor the sound 200 ms after it was played.
    mixer.push(1, 0, constant(10, 0.5f).data(), 10, 210 * kMs);
    EXPECT_EQ(mixer.deadline(), std::chrono::nanoseconds(215 * kMs));
    const auto first = mixer.takeReadyBlocks(210 * kMs);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].samples, constant(10, 0.5f));
    // The next block waits for the input past the minimum deadline of 30 ms...
    EXPECT_TRUE(mixer.takeReadyBlocks(220 * kMs).empty());
    mixer.push(1, 10 * kMs, constant(10, 0.25f).data(), 10, 220 * kMs);
    const auto second = mixer.takeReadyBlocks(220 * kMs);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].samples, constant(10, 0.25f));
    // ...and a stalled input holds the mix up to the grown deadline, no longer.
    EXPECT_TRUE(mixer.takeReadyBlocks(244 * kMs).empty());
    EXPECT_EQ(mixer.takeReadyBlocks(245 * kMs).size(), 1u);
}

TEST(SampleConversionTest, ConvertsToTheRequestedLayoutAndSampleFormat) {
    const std::vector<float> interleaved{0.5f, -0.5f, 2.0f, -2.0f};  // two stereo frames, the second out of range
    const AudioFormat planarS16{44100, 2, SampleFormat::s16, false};
    const auto planar = plat::audio::payloadFromFloat(interleaved.data(), 2, planarS16);
    ASSERT_TRUE(planar->isConsistent());
    std::int16_t left[2];
    std::int16_t right[2];
    std::memcpy(left, planar->planes[0].data(), sizeof left);
    std::memcpy(right, planar->planes[1].data(), sizeof right);
    EXPECT_EQ(left[0], 16384);
    EXPECT_EQ(right[0], -16384);
    EXPECT_EQ(left[1], 32767);
    EXPECT_EQ(right[1], -32767);

    const AudioFormat interleavedF32{44100, 2, SampleFormat::f32, true};
    const auto floats = plat::audio::payloadFromFloat(interleaved.data(), 2, interleavedF32);
    float values[4];
    std::memcpy(values, floats->planes[0].data(), sizeof values);
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{0.5f, -0.5f, 1.0f, -1.0f}));

    plat::audio::applyVolume(*floats, 0.5f);
    std::memcpy(values, floats->planes[0].data(), sizeof values);
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{0.25f, -0.25f, 0.5f, -0.5f}));
    plat::audio::applyVolume(*planar, 0.0f);
    EXPECT_EQ(planar->planes[0], std::vector<std::uint8_t>(4, 0));
}

}  // namespace
