#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace plat::audio {

// Mixes several inputs, each stamped on its own, into blocks of equal length on one timeline that
// starts at `originNs` (all times in ns of the same clock). Each input's samples land where its
// own time stamps put them, so inputs that start late, stall or end mid-recording keep their
// place. A block is handed out once its time has passed and every input that is playing has
// delivered past its end, or at the latest a deadline after its end: a stalled input delays the
// mix by the deadline, never longer, and samples that arrive later than that are dropped. The
// deadline is at least `deadline` and grows with the lag the inputs show (a sink that renders far
// ahead hands its monitor the sound late), up to `maxDeadline`. Without inputs the blocks are
// silence, so the timeline runs on. Sums are clipped when a block is handed out. Not
// thread-safe: one thread drives it.
class AudioMixer {
public:
    struct Block {
        std::int64_t ptsNs = 0;
        std::vector<float> samples;  // interleaved, blockFrames() × channels
    };

    AudioMixer(int sampleRate, int channels, std::int64_t originNs,
               std::chrono::milliseconds blockLength = std::chrono::milliseconds(20),
               std::chrono::milliseconds deadline = std::chrono::milliseconds(100),
               std::chrono::milliseconds maxDeadline = std::chrono::milliseconds(2500));

    // An input the mix waits for until it has delivered (or it is idle or removed).
    void addInput(std::uint32_t id);
    // What the input delivered stays in the mix; the mix no longer waits for it.
    void removeInput(std::uint32_t id);
    // An idle input (a paused playback) delivers nothing and is not waited for.
    void setInputIdle(std::uint32_t id, bool idle);
    // `frames` interleaved frames of the input, the first captured at `ptsNs`, handed over at
    // `receivedNs`; no samples: silence.
    void push(std::uint32_t id, std::int64_t ptsNs, const float* samples, std::int64_t frames, std::int64_t receivedNs);
    // The blocks that are due at `nowNs`, oldest first.
    std::vector<Block> takeReadyBlocks(std::int64_t nowNs);

    std::int64_t blockFrames() const { return blockFrames_; }
    std::size_t inputCount() const { return inputs_.size(); }
    std::chrono::nanoseconds deadline() const { return std::chrono::nanoseconds(deadlineNs_); }

private:
    struct Input {
        bool started = false;
        bool idle = false;
        std::int64_t nextFrame = 0;  // on the mix timeline
    };

    std::int64_t frameAt(std::int64_t ns) const;
    std::int64_t timeOf(std::int64_t frame) const;
    bool everyInputCovers(std::int64_t frame) const;
    void mixInto(std::int64_t firstFrame, const float* samples, std::int64_t frames);

    int sampleRate_;
    int channels_;
    std::int64_t originNs_;
    std::int64_t blockFrames_;
    std::int64_t deadlineNs_;
    std::int64_t minDeadlineNs_;
    std::int64_t maxDeadlineNs_;
    std::int64_t maxAheadFrames_;
    std::int64_t continuityFrames_;
    // Frames before this one have been handed out; pending_ holds the blocks from here on.
    std::int64_t emittedFrames_ = 0;
    std::deque<std::vector<float>> pending_;
    std::map<std::uint32_t, Input> inputs_;
};

}  // namespace plat::audio
