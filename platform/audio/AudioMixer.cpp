/*
 * Turns time-stamped runs of samples into frame positions on one timeline and sums them there
 * until their block is due. Each push() finds where the run belongs and adds it to pending_, while
 * takeReadyBlocks() removes blocks from the front and moves emittedFrames_ on. Both rely on the
 * front of pending_ starting at emittedFrames_, so the two must change together.
 */
#include "platform/audio/AudioMixer.h"

#include "platform/audio/CaptureClock.h"

#include <algorithm>
#include <cstdlib>

namespace plat::audio {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

// Block length is rounded down to whole frames: 20 ms is 882 frames at 44100 Hz, but 220 rather
// than 220.5 at 11025 Hz. Block times are computed from frame counts, so this adds no drift.
AudioMixer::AudioMixer(int sampleRate, int channels, std::int64_t originNs, std::chrono::milliseconds blockLength,
                       std::chrono::milliseconds deadline, std::chrono::milliseconds maxDeadline)
    : sampleRate_(sampleRate),
      channels_(channels),
      originNs_(originNs),
      blockFrames_(std::max<std::int64_t>(1, sampleRate * blockLength.count() / 1000)),
      deadlineNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline).count()),
      minDeadlineNs_(deadlineNs_),
      maxDeadlineNs_(std::max(deadlineNs_, std::chrono::duration_cast<std::chrono::nanoseconds>(maxDeadline).count())),
      // Samples stamped further ahead than this are a broken time stamp, not sound to keep.
      maxAheadFrames_(std::int64_t(sampleRate) * 2),
      // Stamps of one input closer than this to where its last run ended continue that run:
      // rounding to frames must not open one-frame gaps or overlaps.
      continuityFrames_(std::max<std::int64_t>(1, sampleRate / 500)) {}

// Rounds to the nearest frame on both sides of the origin, as a stamp may precede it and give a
// negative frame. The product needs 128 bits: at 44100 Hz, 64 would overflow after about 58 hours.
std::int64_t AudioMixer::frameAt(std::int64_t ns) const {
    const __int128 scaled = static_cast<__int128>(ns - originNs_) * sampleRate_;
    const __int128 half = kNsPerSecond / 2;
    return static_cast<std::int64_t>(scaled >= 0 ? (scaled + half) / kNsPerSecond : -((-scaled + half) / kNsPerSecond));
}

std::int64_t AudioMixer::timeOf(std::int64_t frame) const { return originNs_ + framesToNs(frame, sampleRate_); }

void AudioMixer::addInput(std::uint32_t id) { inputs_.try_emplace(id); }

void AudioMixer::removeInput(std::uint32_t id) { inputs_.erase(id); }

void AudioMixer::setInputIdle(std::uint32_t id, bool idle) {
    if (auto found = inputs_.find(id); found != inputs_.end()) found->second.idle = idle;
}

void AudioMixer::push(std::uint32_t id, std::int64_t ptsNs, const float* samples, std::int64_t frames,
                      std::int64_t receivedNs) {
    auto found = inputs_.find(id);
    // Runs from an input that was never added or is already removed are ignored.
    if (found == inputs_.end() || frames <= 0) return;
    // Wait long enough for the slowest input seen so far, with a margin for its jitter.
    const std::int64_t lag = receivedNs - timeOf(frameAt(ptsNs) + frames);
    // The current deadline is the lower bound, so it only grows. With a 100 ms minimum, a run
    // whose end arrives 300 ms late raises it to 350 ms.
    deadlineNs_ = std::clamp(lag + minDeadlineNs_ / 2, deadlineNs_, maxDeadlineNs_);
    Input& input = found->second;
    std::int64_t first = frameAt(ptsNs);
    if (input.started && std::llabs(first - input.nextFrame) <= continuityFrames_) {
        first = input.nextFrame;
    }
    input.started = true;
    // Moves on even for silence or samples dropped later, since everyInputCovers() asks how far
    // the input has delivered, not what was kept.
    input.nextFrame = first + frames;
    if (samples) mixInto(first, samples, frames);
}

void AudioMixer::mixInto(std::int64_t firstFrame, const float* samples, std::int64_t frames) {
    // Only what falls between the last handed-out block and the look-ahead limit is kept.
    const std::int64_t from = std::max(firstFrame, emittedFrames_);
    const std::int64_t to = std::min(firstFrame + frames, emittedFrames_ + maxAheadFrames_);
    if (from >= to) return;
    // Rounded up, so a partly filled last block exists too: 1000 frames in blocks of 882 need two.
    const auto blocksNeeded = static_cast<std::size_t>((to - emittedFrames_ + blockFrames_ - 1) / blockFrames_);
    while (pending_.size() < blocksNeeded) {
        pending_.emplace_back(static_cast<std::size_t>(blockFrames_ * channels_), 0.0f);
    }
    for (std::int64_t frame = from; frame < to; ++frame) {
        const std::int64_t offset = frame - emittedFrames_;
        auto& block = pending_[static_cast<std::size_t>(offset / blockFrames_)];
        float* into = block.data() + (offset % blockFrames_) * channels_;
        const float* sample = samples + (frame - firstFrame) * channels_;
        for (int channel = 0; channel < channels_; ++channel) into[channel] += sample[channel];
    }
}

// True without inputs, so silent blocks do not wait for the deadline.
bool AudioMixer::everyInputCovers(std::int64_t frame) const {
    return std::all_of(inputs_.begin(), inputs_.end(), [frame](const auto& entry) {
        const Input& input = entry.second;
        return input.idle || (input.started && input.nextFrame >= frame);
    });
}

std::vector<AudioMixer::Block> AudioMixer::takeReadyBlocks(std::int64_t nowNs) {
    std::vector<Block> ready;
    for (;;) {
        const std::int64_t blockEnd = emittedFrames_ + blockFrames_;
        const std::int64_t endNs = timeOf(blockEnd);
        if (nowNs < endNs) break;
        // With 20 ms blocks and a 100 ms deadline, the first block is due at 20 ms if all inputs
        // cover it, otherwise at 120 ms.
        if (!everyInputCovers(blockEnd) && nowNs < endNs + deadlineNs_) break;
        Block block{timeOf(emittedFrames_), {}};
        // Nothing was mixed this far ahead, yet the block is still handed out to keep the timeline
        // unbroken.
        if (pending_.empty()) {
            block.samples.assign(static_cast<std::size_t>(blockFrames_ * channels_), 0.0f);
        } else {
            block.samples = std::move(pending_.front());
            pending_.pop_front();
            for (float& sample : block.samples) sample = std::clamp(sample, -1.0f, 1.0f);
        }
        emittedFrames_ = blockEnd;
        ready.push_back(std::move(block));
    }
    return ready;
}

}  // namespace plat::audio
