/*
 * Reads and sets the recording's start under the base class's mutex_, so racing callers get the
 * same start back.
 */
#include "video/capture/RecordingTimeline.h"

namespace tarvo::video {

using plat::MediaTime;

std::optional<MediaTime> RecordingTimeline::sessionStart() const {
    std::lock_guard lock(mutex_);
    return sessionStart_;
}

MediaTime RecordingTimeline::setSessionStartIfUnset(MediaTime start) {
    std::lock_guard lock(mutex_);
    if (!sessionStart_) sessionStart_ = start;
    return *sessionStart_;
}

}  // namespace tarvo::video
