/*
 * Builds audio payloads from interleaved samples and scales their volume in place. Float input is
 * clipped and, unless the target is f32, turned into 16-bit; it then takes the same path as
 * samples already in the target format, which copies them whole or splits them by channel into
 * planes.
 */
#include "platform/audio/SampleConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat::audio {
namespace {

// Scaling by 32767 keeps both signs symmetric: 1 gives 32767, -1 gives -32767, and 0.5 gives
// 16383.5, rounded to 16384. Clipping first keeps the cast in range.
std::int16_t toS16(float sample) {
    const float clipped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::lround(clipped * 32767.0f));
}

// Writes interleaved samples of `bytesPerSample` into the payload's planes.
void scatter(const std::uint8_t* interleaved, int bytesPerSample, AudioPayload& payload) {
    // When interleaved, the plane's size sets the length copied, so the source must hold at least
    // that much. When planar, 16-bit stereo frame 3 of channel 1 is read at byte (3 * 2 + 1) * 2 =
    // 14 and written at byte 6 of plane 1.
    const AudioFormat& format = payload.format;
    if (format.interleaved) {
        std::memcpy(payload.planes[0].data(), interleaved, payload.planes[0].size());
        return;
    }
    for (std::int64_t frame = 0; frame < payload.frames; ++frame) {
        for (int channel = 0; channel < format.channels; ++channel) {
            const auto* from = interleaved + (frame * format.channels + channel) * bytesPerSample;
            std::memcpy(payload.planes[channel].data() + frame * bytesPerSample, from, bytesPerSample);
        }
    }
}

}  // namespace

std::shared_ptr<AudioPayload> payloadFromInterleaved(const void* bytes, std::int64_t frames,
                                                     const AudioFormat& format) {
    // Starting from silence means a null `bytes` needs no further work.
    auto payload = AudioPayload::silence(format, frames);
    if (bytes && frames > 0) {
        scatter(static_cast<const std::uint8_t*>(bytes), format.bytesPerSample(), *payload);
    }
    return payload;
}

std::shared_ptr<AudioPayload> payloadFromFloat(const float* samples, std::int64_t frames, const AudioFormat& format) {
    // A negative frame count becomes 0 samples here, and payloadFromInterleaved then copies
    // nothing.
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * format.channels;
    if (format.sampleFormat == SampleFormat::f32) {
        std::vector<float> clipped(samples, samples + count);
        for (float& sample : clipped) sample = std::clamp(sample, -1.0f, 1.0f);
        return payloadFromInterleaved(clipped.data(), frames, format);
    }
    std::vector<std::int16_t> converted(count);
    std::transform(samples, samples + count, converted.begin(), toS16);
    return payloadFromInterleaved(converted.data(), frames, format);
}

void applyVolume(AudioPayload& payload, float volume) {
    // Volumes above 1 also leave the samples alone, so scaling never amplifies and the 16-bit cast
    // below cannot overflow.
    if (volume >= 1.0f) return;
    if (volume <= 0.0f) {
        payload.zeroFill();
        return;
    }
    // Each sample gets the same factor, so the channel order within a plane doesn't matter.
    for (auto& plane : payload.planes) {
        if (payload.format.sampleFormat == SampleFormat::f32) {
            auto* samples = reinterpret_cast<float*>(plane.data());
            std::transform(samples, samples + plane.size() / sizeof(float), samples,
                           [volume](float s) { return s * volume; });
        } else {
            auto* samples = reinterpret_cast<std::int16_t*>(plane.data());
            std::transform(samples, samples + plane.size() / sizeof(std::int16_t), samples,
                           [volume](std::int16_t s) { return static_cast<std::int16_t>(std::lround(s * volume)); });
        }
    }
}

}  // namespace plat::audio
