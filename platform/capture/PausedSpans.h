#pragma once

#include "platform/media/MediaTime.h"

#include <mutex>
#include <optional>
#include <vector>

namespace plat::capture {

// The paused spans of a recording, on the clock of the buffers' presentation times. Whether a
// buffer falls in a pause is decided by its own presentation time, not by when it arrives, so a
// buffer that was captured before the pause but delivered after it is still written, and one
// captured during the pause is dropped even when it arrives after the resume. Every track of a
// recording that consults the same spans leaves out the same stretch of time.
// Thread-safe: pauses come from the client's thread while capture threads read.
class PausedSpans {
public:
    void pause(MediaTime at);
    void resume(MediaTime at);
    bool isPaused() const;
    // The paused time to subtract from a buffer presented at `pts`; nullopt when `pts` falls in
    // a paused span (or after an open pause began): such a buffer is not written.
    std::optional<MediaTime> pausedOffset(MediaTime pts) const;
    // The sum of the closed paused spans.
    MediaTime totalPausedTime() const;

protected:
    mutable std::mutex mutex_;

private:
    struct Span {
        MediaTime start;
        std::optional<MediaTime> end;
    };
    std::vector<Span> spans_;
};

}  // namespace plat::capture
