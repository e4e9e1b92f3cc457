#include "video/capture/RecordingTimeline.h"

namespace tarvo::video {

using plat::MediaTime;

void RecordingTimeline::pause(MediaTime at) {
    std::lock_guard lock(mutex_);
    if (!at.isValid() || (!spans_.empty() && !spans_.back().end)) return;  // already paused
    if (!spans_.empty() && at < *spans_.back().end) return;                // time went backwards
    spans_.push_back(Span{at, std::nullopt});
}

void RecordingTimeline::resume(MediaTime at) {
    std::lock_guard lock(mutex_);
    if (spans_.empty() || spans_.back().end || !at.isValid()) return;  // not paused
    spans_.back().end = std::max(at, spans_.back().start);
}

bool RecordingTimeline::isPaused() const {
    std::lock_guard lock(mutex_);
    return !spans_.empty() && !spans_.back().end;
}

std::optional<MediaTime> RecordingTimeline::pausedOffset(MediaTime pts) const {
    std::lock_guard lock(mutex_);
    MediaTime offset = MediaTime::zero();
    for (const Span& span : spans_) {
        if (pts < span.start) break;
        if (!span.end || pts < *span.end) return std::nullopt;
        offset = offset + (*span.end - span.start);
    }
    return offset;
}

MediaTime RecordingTimeline::totalPausedTime() const {
    std::lock_guard lock(mutex_);
    MediaTime total = MediaTime::zero();
    for (const Span& span : spans_) {
        if (span.end) total = total + (*span.end - span.start);
    }
    return total;
}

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
