#pragma once

#include "platform/media/MediaFileWriter.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarvo::test {

// Writers that take media as fast as the test hands it over, never dropping any: a movie of
// `width` × `height` pixels, and a sound file of `type` in its default settings.
inline std::unique_ptr<plat::MediaFileWriter> movieWriter(const QString& path, int width, int height) {
    plat::MediaFileWriter::VideoSettings settings;
    settings.width = width;
    settings.height = height;
    auto writer = plat::MediaFileWriter::create(path, plat::MediaFileWriter::FileType::quickTimeMovie, settings);
    writer->setExpectsMediaDataInRealTime(false);
    return writer;
}

inline std::unique_ptr<plat::MediaFileWriter> audioWriter(const QString& path, plat::MediaFileWriter::FileType type) {
    auto writer = plat::MediaFileWriter::create(path, type, plat::MediaFileWriter::AudioSettings{});
    writer->setExpectsMediaDataInRealTime(false);
    return writer;
}

// A BGRX frame filled with one grey level, presented at `seconds`.
inline plat::SampleBuffer greyFrame(int width, int height, double seconds, std::uint8_t level = 128) {
    auto payload = plat::VideoPayload::allocate(width, height);
    std::fill(payload->data, payload->data + static_cast<std::size_t>(payload->stride) * height, level);
    return plat::SampleBuffer(payload, plat::MediaTime::fromSeconds(seconds, 90000));
}

// A 64×48 screen frame presented at `pts`, with the grabber's frame status when there is one.
inline plat::SampleBuffer screenFrame(plat::MediaTime pts, std::optional<plat::FrameStatus> status,
                                      std::uint8_t level = 100) {
    auto frame = greyFrame(64, 48, 0, level).copyWithTiming(pts);
    if (status) frame.setFrameStatus(*status);
    return frame;
}

// `frames` of a 440 Hz tone at half scale, starting at `seconds`.
inline plat::SampleBuffer toneBuffer(const plat::AudioFormat& format, std::int64_t frames, double seconds) {
    auto payload = plat::AudioPayload::silence(format, frames);
    for (std::int64_t i = 0; i < frames; ++i) {
        const double value = 0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / format.sampleRate);
        for (int c = 0; c < format.channels; ++c) {
            const int plane = format.interleaved ? 0 : c;
            const std::int64_t index = format.interleaved ? i * format.channels + c : i;
            auto* bytes = payload->planes[plane].data();
            if (format.sampleFormat == plat::SampleFormat::s16) {
                reinterpret_cast<std::int16_t*>(bytes)[index] = static_cast<std::int16_t>(value * 32767);
            } else {
                reinterpret_cast<float*>(bytes)[index] = static_cast<float>(value);
            }
        }
    }
    return plat::SampleBuffer(payload, plat::MediaTime::fromSeconds(seconds, format.sampleRate));
}

}  // namespace tarvo::test
