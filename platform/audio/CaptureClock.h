#pragma once

#include <cstdint>
#include <optional>

namespace plat::audio {

// The sound server's account of a record stream at one moment (a timing update), with when it
// arrived here. It dates the stream's sound by its position in the stream: the server had written
// `writeIndexBytes` bytes into it, the sound captured after them was still in the device
// (`sourceUsec`), and the report spent `transportUsec` on its way; a monitor's sound was rendered
// `sinkUsec` before the sink plays it.
struct TimingReport {
    std::int64_t receivedNs = 0;  // HostClock
    std::int64_t writeIndexBytes = 0;
    std::int64_t transportUsec = 0;
    std::int64_t sourceUsec = 0;
    std::int64_t sinkUsec = 0;

    // When the frame that begins at byte `position` of the stream was captured (HostClock ns),
    // counted in frames from the last byte the server had written. Nullopt for a report made
    // before the server wrote anything: the stream's first sound may begin any time after such a
    // report (a source that is slow to start, one that renders seconds at a time), so it dates
    // nothing.
    std::optional<std::int64_t> captureTimeAt(std::int64_t position, std::int64_t frameBytes, int sampleRate) const;
};

// Turns "this run of frames was captured at about t" into steady time stamps. A sound server's
// latency estimate jitters by a few milliseconds from one read to the next, and on a loaded
// machine a single run can be measured tens of milliseconds off (a server or a reader scheduled
// late), while the frames themselves come at the device's exact rate; so the first measurement
// anchors the timeline and later runs are stamped by counting frames from it. The anchor moves to
// the measured time only on real drift (the device's clock, an overrun, a suspended source): when
// every measurement disagrees with the count by more than `maxDriftNs`, on the same side, for
// `confirmationNs` of sound, or at once by more than `jumpNs`. A stray measurement therefore
// neither opens a gap nor drops frames; a real one is followed within the confirmation time.
class CaptureClock {
public:
    // Jitter of the latency estimate stays well below this; a drift of more is worth a gap.
    static constexpr std::int64_t kDefaultMaxDriftNs = 20'000'000;
    // A stray measurement under load lasts a read or two (20 ms each); ten reads that all agree
    // are drift.
    static constexpr std::int64_t kDefaultConfirmationNs = 200'000'000;
    // No scheduling delay reaches half a second; a disagreement that large is a suspended or
    // restarted source, to be followed at once.
    static constexpr std::int64_t kDefaultJumpNs = 500'000'000;

    struct Stamp {
        std::int64_t ptsNs = 0;  // of the first frame kept
        // Leading frames to drop: after the anchor moved back (a device clock running fast)
        // these would overlap frames already stamped, and time stamps never go back.
        std::int64_t skipFrames = 0;
    };

    explicit CaptureClock(int sampleRate, std::int64_t maxDriftNs = kDefaultMaxDriftNs,
                          std::int64_t confirmationNs = kDefaultConfirmationNs, std::int64_t jumpNs = kDefaultJumpNs);

    // Stamps a run of `frames` frames whose first frame was measured to have been captured at
    // `measuredNs`; the next run is expected right after it.
    Stamp stamp(std::int64_t measuredNs, std::int64_t frames);

    // How often the anchor was set (the first stamp included).
    int anchorCount() const { return anchors_; }

private:
    std::int64_t countedTime() const;
    void anchorAt(std::int64_t ns);
    // Whether a measurement `driftNs` off the count moves the anchor.
    bool isRealDrift(std::int64_t driftNs);

    int sampleRate_;
    std::int64_t maxDriftNs_;
    std::int64_t confirmationNs_;
    std::int64_t jumpNs_;
    bool anchored_ = false;
    std::int64_t anchorNs_ = 0;
    std::int64_t framesSinceAnchor_ = 0;
    int anchors_ = 0;
    // Where the count stood at the first of the measurements that disagree with it on one side
    // (-1 or 1); 0: the last measurement agreed.
    int disagreement_ = 0;
    std::int64_t disagreementSinceNs_ = 0;
    bool hasKept_ = false;
    std::int64_t keptEndNs_ = 0;  // where the last frame kept so far ends
};

// ns of `frames` frames at `sampleRate`, rounded to the nearest.
std::int64_t framesToNs(std::int64_t frames, int sampleRate);
// Frames at `sampleRate` that cover at least `ns`.
std::int64_t framesCovering(std::int64_t ns, int sampleRate);

}  // namespace plat::audio
