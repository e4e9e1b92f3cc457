#pragma once

#include "platform/media/MediaTime.h"

#include <mutex>
#include <optional>
#include <vector>

namespace tarvo::video {

// The written timeline of one recording, shared by its three writers and the engine:
// - the paused spans, on the clock of the buffers' presentation times. Whether a buffer falls in
//   a pause is decided by its own presentation time, not by when it arrives, so a buffer that
//   was captured before the pause but delivered after it is still written, and one captured
//   during the pause is dropped even when it arrives after the resume;
// - the one start of all files: the first written screen frame, on the written timeline.
// Thread-safe: the engine pauses and resumes from the main thread while writers read it.
class RecordingTimeline {
public:
    void pause(plat::MediaTime at);
    void resume(plat::MediaTime at);
    bool isPaused() const;
    // The paused time to subtract from a buffer presented at `pts`; nullopt when `pts` falls in
    // a paused span (or after an open pause began): such a buffer is not written.
    std::optional<plat::MediaTime> pausedOffset(plat::MediaTime pts) const;
    // The sum of the closed paused spans.
    plat::MediaTime totalPausedTime() const;

    std::optional<plat::MediaTime> sessionStart() const;
    // The first call wins; answers the start in force.
    plat::MediaTime setSessionStartIfUnset(plat::MediaTime start);

private:
    struct Span {
        plat::MediaTime start;
        std::optional<plat::MediaTime> end;
    };
    mutable std::mutex mutex_;
    std::vector<Span> spans_;
    std::optional<plat::MediaTime> sessionStart_;
};

}  // namespace tarvo::video
