/*
 * Fills the gap between a start time and a microphone buffer with timed silent buffers, giving the
 * full-length ones the same payload; input without a valid format or a positive gap yields an
 * empty list.
 */
#include "video/capture/SilentBufferCreator.h"

#include <algorithm>

namespace tarvo::video {

std::vector<plat::SampleBuffer> SilentBufferCreator::makeSilentBuffers(
    plat::MediaTime start, const plat::SampleBuffer& microphoneBuffer) const {
    std::vector<plat::SampleBuffer> buffers;
    const auto& audio = microphoneBuffer.audio();
    if (!audio || !audio->format.isValid() || !start.isValid()) return buffers;
    const plat::MediaTime gap = microphoneBuffer.presentationTime() - start;
    if (!gap.isValid() || gap <= plat::MediaTime::zero()) return buffers;
    const int rate = audio->format.sampleRate;
    // Whole frames of the gap, truncated.
    const std::int64_t frames = static_cast<std::int64_t>(static_cast<__int128>(gap.value) * rate / gap.timescale);
    const std::int64_t chunk = static_cast<std::int64_t>(rate) * kMaxChunkSeconds;
    std::shared_ptr<plat::AudioPayload> fullChunk;
    // At 48000 Hz a gap of 2.5 s is 120000 frames: chunks of 48000 at offsets 0 and 48000, then
    // 24000 at 96000.
    for (std::int64_t offset = 0; offset < frames; offset += chunk) {
        const std::int64_t count = std::min(chunk, frames - offset);
        std::shared_ptr<plat::AudioPayload> payload;
        if (count == chunk) {
            // Made only when a full chunk is needed, so a short gap allocates just its own length.
            if (!fullChunk) fullChunk = plat::AudioPayload::silence(audio->format, chunk);
            payload = fullChunk;
        } else {
            payload = plat::AudioPayload::silence(audio->format, count);
        }
        buffers.emplace_back(payload, start + plat::MediaTime::make(offset, rate));
    }
    return buffers;
}

}  // namespace tarvo::video
