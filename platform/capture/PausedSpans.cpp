/*
 * Records pauses as a list of spans and uses it to move media onto a timeline with the pauses
 * taken out. A new span is accepted only at or after the end of the last one, so the list stays
 * sorted and without overlaps, and only its last span can be open. The queries walk the list from
 * the front and add up closed spans as the time to subtract. writableAudio() builds on
 * unpausedStretches() to cut a buffer down to the frames that remain.
 */
#include "platform/capture/PausedSpans.h"

#include <algorithm>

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
    // A resume stamped before its pause closes the span with no length, so the paused time never
    // goes negative.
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
        // Spans are half-open: a buffer stamped exactly at the resume is written.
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

// With pauses [2, 4) and [6, 7), the range [0, 10) gives [0, 2) with offset 0, [4, 6) with offset
// 2 and [7, 10) with offset 3.
std::vector<PausedSpans::Stretch> PausedSpans::unpausedStretches(MediaTime start, MediaTime end) const {
    std::lock_guard lock(mutex_);
    std::vector<Stretch> stretches;
    MediaTime offset = MediaTime::zero();
    MediaTime cursor = start;
    for (const Span& span : spans_) {
        if (!(cursor < end)) break;
        if (span.end && !(cursor < *span.end)) {  // wholly before the cursor
            offset = offset + (*span.end - span.start);
            continue;
        }
        if (cursor < span.start) stretches.push_back({cursor, std::min(span.start, end), offset});
        if (!span.end) return stretches;  // an open pause holds back everything after it
        cursor = std::max(cursor, *span.end);
        offset = offset + (*span.end - span.start);
    }
    if (cursor < end) stretches.push_back({cursor, end, offset});
    return stretches;
}

std::vector<SampleBuffer> writableAudio(const SampleBuffer& buffer, const PausedSpans& spans, MediaTime notBefore) {
    std::vector<SampleBuffer> parts;
    const auto& audio = buffer.audio();
    if (!buffer.isValid() || !audio || audio->frames <= 0) return parts;
    const std::int32_t rate = audio->format.sampleRate;
    const MediaTime start = buffer.presentationTime();
    MediaTime from = start;
    if (notBefore.isValid() && from < notBefore) from = notBefore;
    const MediaTime end = start + MediaTime::make(audio->frames, rate);
    for (const auto& stretch : spans.unpausedStretches(from, end)) {
        const std::int64_t first = std::clamp<std::int64_t>((stretch.start - start).ticks(rate), 0, audio->frames);
        const std::int64_t last = std::clamp<std::int64_t>((stretch.end - start).ticks(rate), 0, audio->frames);
        if (last <= first) continue;
        // Computed from the first kept frame, not from the stretch, so the time matches the sample
        // the cut lands on. At 1000 Hz, 1000 frames from 0 s with a pause [0.2 s, 0.5 s) give
        // frames 0 to 200 at 0 s and frames 500 to 1000 at 0.5 - 0.3 = 0.2 s, without a gap.
        const MediaTime written = start + MediaTime::make(first, rate) - stretch.offset;
        if (first == 0 && last == audio->frames) {
            parts.push_back(buffer.copyWithTiming(written));
            continue;
        }
        auto piece = std::make_shared<AudioPayload>();
        piece->format = audio->format;
        piece->frames = last - first;
        const auto bytesPerFrame = static_cast<std::size_t>(audio->format.bytesPerFrame());
        for (const auto& plane : audio->planes) {
            piece->planes.emplace_back(plane.begin() + static_cast<std::ptrdiff_t>(first * bytesPerFrame),
                                       plane.begin() + static_cast<std::ptrdiff_t>(last * bytesPerFrame));
        }
        parts.emplace_back(std::move(piece), written);
    }
    return parts;
}

}  // namespace plat::capture
