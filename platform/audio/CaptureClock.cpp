/*
 * Dates captured sound and smooths the dates. TimingReport::captureTimeAt() derives a measured
 * time from a byte position, and CaptureClock::stamp() weighs such a time against its own frame
 * count. Runs must be stamped in stream order, because each call advances that count.
 */
#include "platform/audio/CaptureClock.h"

#include <algorithm>
#include <cstdlib>

namespace plat::audio {

// Half the rate is added with the sign of `frames` because division truncates toward zero: one
// frame at 44100 Hz gives 22676 ns.
std::int64_t framesToNs(std::int64_t frames, int sampleRate) {
    const __int128 scaled =
        static_cast<__int128>(frames) * 1'000'000'000 + (frames >= 0 ? sampleRate / 2 : -(sampleRate / 2));
    return static_cast<std::int64_t>(scaled / sampleRate);
}

// Rounds up for non-negative `ns`: 1 ms at 44100 Hz needs 45 frames, not 44.
std::int64_t framesCovering(std::int64_t ns, int sampleRate) {
    const __int128 scaled = static_cast<__int128>(ns) * sampleRate;
    return static_cast<std::int64_t>((scaled + 999'999'999) / 1'000'000'000);
}

std::optional<std::int64_t> TimingReport::captureTimeAt(std::int64_t position, std::int64_t frameBytes,
                                                        int sampleRate) const {
    if (writeIndexBytes <= 0 || frameBytes <= 0) return std::nullopt;
    const std::int64_t delayUsec = transportUsec + sourceUsec - sinkUsec;
    const std::int64_t writtenEndNs = receivedNs - delayUsec * 1000;
    // Negative for sound already written: 4410 frames before the write index is 100 ms earlier.
    return writtenEndNs + framesToNs((position - writeIndexBytes) / frameBytes, sampleRate);
}

CaptureClock::CaptureClock(int sampleRate, std::int64_t maxDriftNs, std::int64_t confirmationNs, std::int64_t jumpNs)
    : sampleRate_(sampleRate), maxDriftNs_(maxDriftNs), confirmationNs_(confirmationNs), jumpNs_(jumpNs) {}

std::int64_t CaptureClock::countedTime() const { return anchorNs_ + framesToNs(framesSinceAnchor_, sampleRate_); }

void CaptureClock::anchorAt(std::int64_t ns) {
    anchored_ = true;
    anchorNs_ = ns;
    framesSinceAnchor_ = 0;
    disagreement_ = 0;
    ++anchors_;
}

bool CaptureClock::isRealDrift(std::int64_t driftNs) {
    if (std::llabs(driftNs) > jumpNs_) return true;
    if (std::llabs(driftNs) <= maxDriftNs_) {
        disagreement_ = 0;
        return false;
    }
    const int side = driftNs > 0 ? 1 : -1;
    if (disagreement_ != side) {
        disagreement_ = side;
        disagreementSinceNs_ = countedTime();
    }
    // Measured in counted sound, not wall time. With 20 ms runs and the defaults, a steady 30 ms
    // drift is accepted on the eleventh run.
    return countedTime() - disagreementSinceNs_ >= confirmationNs_;
}

CaptureClock::Stamp CaptureClock::stamp(std::int64_t measuredNs, std::int64_t frames) {
    if (!anchored_ || isRealDrift(measuredNs - countedTime())) anchorAt(measuredNs);
    Stamp stamp;
    const std::int64_t start = countedTime();
    if (hasKept_ && start < keptEndNs_)
        stamp.skipFrames = std::min(frames, framesCovering(keptEndNs_ - start, sampleRate_));
    stamp.ptsNs = start + framesToNs(stamp.skipFrames, sampleRate_);
    // Dropped frames count too, as they took up time in the stream.
    framesSinceAnchor_ += frames;
    if (stamp.skipFrames < frames) {
        hasKept_ = true;
        keptEndNs_ = countedTime();
    }
    return stamp;
}

}  // namespace plat::audio
