#pragma once

#include "platform/capture/PausedSpans.h"
#include "platform/media/MediaTime.h"

#include <optional>

namespace tarvo::video {

// The written timeline of one recording, shared by its three writers and the engine: the paused
// spans (decided by each buffer's own presentation time, see PausedSpans) and the one start of
// all files, the first written screen frame, on the written timeline.
// Thread-safe: the engine pauses and resumes from the main thread while writers read it.
class RecordingTimeline : public plat::capture::PausedSpans {
public:
    std::optional<plat::MediaTime> sessionStart() const;
    // The first call wins; answers the start in force.
    plat::MediaTime setSessionStartIfUnset(plat::MediaTime start);

private:
    std::optional<plat::MediaTime> sessionStart_;
};

}  // namespace tarvo::video
