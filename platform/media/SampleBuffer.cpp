/*
 * Builds picture and audio payloads, merges changed-row lists, and pairs a payload with its timing
 * in SampleBuffer. Validity and length are worked out from the payload on each call, so they
 * follow later changes to it, which every copy of the buffer sees.
 */
#include "platform/media/SampleBuffer.h"

#include <algorithm>
#include <atomic>

namespace plat {

std::shared_ptr<VideoPayload> VideoPayload::allocate(int width, int height) {
    auto payload = std::make_shared<VideoPayload>();
    payload->width = width;
    payload->height = height;
    payload->stride = width * 4;
    // The cast comes before the multiplication, so the product is not limited to int: 1920 × 1080
    // gives a stride of 7,680 and 8,294,400 + 64 bytes. Neither dimension may be negative.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(payload->stride) * height +
                                                             VideoPayload::kPaddingBytes);
    payload->data = bytes->data();
    payload->storage = std::move(bytes);
    return payload;
}

std::uint64_t VideoPayload::newSerial() {
    static std::atomic<std::uint64_t> last{0};
    // Incrementing first makes 1 the first number, which leaves 0 free to mean unnumbered.
    return ++last;
}

std::vector<RowSpan> joinRowSpans(std::vector<RowSpan> spans, int gap) {
    std::erase_if(spans, [](const RowSpan& span) { return span.count <= 0; });
    std::sort(spans.begin(), spans.end(), [](const RowSpan& a, const RowSpan& b) { return a.top < b.top; });
    std::vector<RowSpan> joined;
    for (const RowSpan& span : spans) {
        if (!joined.empty() && span.top <= joined.back().end() + std::max(gap, 0)) {
            // The larger end is kept because a span may lie inside the one before. Rows 0–3, 4–5
            // and 10–14 become 0–5 and 10–14 with no gap, and a single 0–14 with a gap of 4.
            joined.back().count = std::max(joined.back().end(), span.end()) - joined.back().top;
        } else {
            joined.push_back(span);
        }
    }
    return joined;
}

std::shared_ptr<AudioPayload> AudioPayload::silence(const AudioFormat& format, std::int64_t frames) {
    auto payload = std::make_shared<AudioPayload>();
    payload->format = format;
    payload->frames = std::max<std::int64_t>(frames, 0);
    const auto planeBytes = static_cast<std::size_t>(payload->frames) * format.bytesPerFrame();
    // Zero bytes are silence in both sample formats, s16 and f32.
    payload->planes.assign(format.planeCount(), std::vector<std::uint8_t>(planeBytes, 0));
    return payload;
}

void AudioPayload::zeroFill() {
    for (auto& plane : planes) std::fill(plane.begin(), plane.end(), std::uint8_t{0});
}

bool AudioPayload::isConsistent() const {
    if (!format.isValid() || static_cast<int>(planes.size()) != format.planeCount()) return false;
    const auto needed = static_cast<std::size_t>(frames) * format.bytesPerFrame();
    return std::all_of(planes.begin(), planes.end(), [&](const auto& plane) { return plane.size() >= needed; });
}

SampleBuffer::SampleBuffer(std::shared_ptr<VideoPayload> video, MediaTime pts, MediaTime duration)
    : video_(std::move(video)), pts_(pts), duration_(duration) {}

SampleBuffer::SampleBuffer(std::shared_ptr<AudioPayload> audio, MediaTime pts) : audio_(std::move(audio)), pts_(pts) {
    // The duration of an audio buffer is that of one frame; length() gives the whole run.
    if (audio_) duration_ = MediaTime::make(1, audio_->format.sampleRate);
}

bool SampleBuffer::isValid() const {
    if (!pts_.isValid()) return false;
    if (video_) return video_->data && video_->width > 0 && video_->height > 0 && video_->stride >= video_->width * 4;
    if (audio_) return audio_->isConsistent();
    return false;
}

MediaTime SampleBuffer::length() const {
    if (audio_) return MediaTime::make(audio_->frames, audio_->format.sampleRate);
    return duration_;
}

SampleBuffer SampleBuffer::copyWithTiming(MediaTime pts, MediaTime duration, MediaTime dts) const {
    // The payload and frame status carry over, but all three times are replaced: a duration or
    // decode time left out becomes invalid rather than keeping its old value.
    SampleBuffer copy = *this;
    copy.pts_ = pts;
    copy.duration_ = duration;
    copy.dts_ = dts;
    return copy;
}

}  // namespace plat
