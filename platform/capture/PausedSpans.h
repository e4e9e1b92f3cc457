#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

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

    // The stretches of [start, end) outside every pause, in order, each with the paused time to
    // subtract from it.
    struct Stretch {
        MediaTime start;
        MediaTime end;
        MediaTime offset;
    };
    std::vector<Stretch> unpausedStretches(MediaTime start, MediaTime end) const;

protected:
    mutable std::mutex mutex_;

private:
    struct Span {
        MediaTime start;
        std::optional<MediaTime> end;
    };
    std::vector<Span> spans_;
};

// The frames of an audio buffer that are to be written, moved onto the written timeline: those
// outside every pause and not before `notBefore` (invalid: no such limit), cut to the sample. A
// buffer that falls wholly in a pause gives none; a buffer a pause starts or ends in gives the
// part outside it. Sound sources may hand out long buffers, so a cut at the buffer's edge would
// keep up to a whole buffer of paused sound, or drop as much after the resume.
std::vector<SampleBuffer> writableAudio(const SampleBuffer& buffer, const PausedSpans& spans,
                                        MediaTime notBefore = MediaTime::invalid());

}  // namespace plat::capture
