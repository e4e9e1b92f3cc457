#pragma once

#include "platform/media/SampleBuffer.h"

#include <cstdint>
#include <memory>

namespace plat::audio {

// A payload in `format` from interleaved samples already in `format`'s sample format (what the
// sound server delivers when asked for that format); split into planes when `format` is planar.
// No bytes (a hole in the stream) give silence.
std::shared_ptr<AudioPayload> payloadFromInterleaved(const void* bytes, std::int64_t frames, const AudioFormat& format);

// A payload in `format` from interleaved float samples, clipped to [-1, 1].
std::shared_ptr<AudioPayload> payloadFromFloat(const float* samples, std::int64_t frames, const AudioFormat& format);

// Scales every sample by `volume` (0 to 1); 1 leaves the payload alone, 0 silences it.
void applyVolume(AudioPayload& payload, float volume);

}  // namespace plat::audio
