#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace plat::audio {

// Uncompressed PCM samples as a RIFF/WAVE file holds them: 8-bit unsigned or
// 16-bit signed little-endian, interleaved, one to eight channels.
struct PcmSound {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    QByteArray samples;

    int bytesPerFrame() const { return channels * bitsPerSample / 8; }
    qsizetype frameCount() const { return bytesPerFrame() > 0 ? samples.size() / bytesPerFrame() : 0; }
    std::chrono::milliseconds duration() const;

    // Reads a WAVE file's "fmt " and "data" chunks (chunks are padded to even
    // sizes; unknown chunks are skipped). Anything else (compressed formats,
    // a truncated file, odd sample sizes) answers none and says why.
    static std::optional<PcmSound> fromWav(const QByteArray& file, QString* error = nullptr);
    // The WAVE file of the samples (the inverse of fromWav).
    QByteArray toWav() const;
};

}  // namespace plat::audio
