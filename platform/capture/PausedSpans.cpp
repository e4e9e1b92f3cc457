#include "platform/capture/PausedSpans.h"

namespace plat::capture {

void PausedSpans::pause(MediaTime at) {
    std::lock_guard lock(mutex_);
    if (!at.isValid() || (!spans_.empty() && !spans_.back().end)) return;  // already paused
    if (!spans_.empty() && at < *spans_.back().end) return;                // time went backwards
    spans_.push_back(Span{at, std::nullopt});
}

void PausedSpans::resume(MediaTime at) {
    std::lock_guard lock(mutex_);
    if (spans_.empty() || spans_.back().end || !at.isValid()) return;  // not paused
    spans_.back().end = std::max(at, spans_.back().start);
}

bool PausedSpans::isPaused() const {
    std::lock_guard lock(mutex_);
    return !spans_.empty() && !spans_.back().end;
}

std::optional<MediaTime> PausedSpans::pausedOffset(MediaTime pts) const {
    std::lock_guard lock(mutex_);
    MediaTime offset = MediaTime::zero();
    for (const Span& span : spans_) {
        if (pts < span.start) break;
        if (!span.end || pts < *span.end) return std::nullopt;
        offset = offset + (*span.end - span.start);
    }
    return offset;
}

MediaTime PausedSpans::totalPausedTime() const {
    std::lock_guard lock(mutex_);
    MediaTime total = MediaTime::zero();
    for (const Span& span : spans_) {
        if (span.end) total = total + (*span.end - span.start);
    }
    return total;
}

}  // namespace plat::capture
