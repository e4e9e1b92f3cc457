#pragma once

#include <cstdint>

namespace plat::audio {

// Turns "this run of frames was captured at about t" into steady time stamps. A sound server's
// latency estimate jitters by a few milliseconds from one read to the next, while the frames
// themselves come at the device's exact rate; so the first measurement anchors the timeline and
// later runs are stamped by counting frames from it. The anchor moves to the measured time only
// when the two disagree by more than `maxDriftNs` (device clock drift, an overrun, a suspended
// source), which keeps stamps contiguous in the normal case and bounded in the bad one.
class CaptureClock {
public:
    static constexpr std::int64_t kDefaultMaxDriftNs = 20'000'000;

    struct Stamp {
        std::int64_t ptsNs = 0;  // of the first frame kept
        // Leading frames to drop: after the anchor moved back (a device clock running fast)
        // these would overlap frames already stamped, and time stamps never go back.
        std::int64_t skipFrames = 0;
    };

    explicit CaptureClock(int sampleRate, std::int64_t maxDriftNs = kDefaultMaxDriftNs);

    // Stamps a run of `frames` frames whose first frame was measured to have been captured at
    // `measuredNs`; the next run is expected right after it.
    Stamp stamp(std::int64_t measuredNs, std::int64_t frames);

    // How often the anchor was set (the first stamp included).
    int anchorCount() const { return anchors_; }

private:
    std::int64_t countedTime() const;
    void anchorAt(std::int64_t ns);

    int sampleRate_;
    std::int64_t maxDriftNs_;
    bool anchored_ = false;
    std::int64_t anchorNs_ = 0;
    std::int64_t framesSinceAnchor_ = 0;
    int anchors_ = 0;
    bool hasKept_ = false;
    std::int64_t keptEndNs_ = 0;  // where the last frame kept so far ends
};

// ns of `frames` frames at `sampleRate`, rounded to the nearest.
std::int64_t framesToNs(std::int64_t frames, int sampleRate);
// Frames at `sampleRate` that cover at least `ns`.
std::int64_t framesCovering(std::int64_t ns, int sampleRate);

}  // namespace plat::audio
