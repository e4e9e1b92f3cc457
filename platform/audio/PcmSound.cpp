/*
 * Converts between RIFF/WAVE bytes and PcmSound. Reading walks the chunks from byte 12, takes the
 * sample layout from the format chunk and stops at the first data chunk, which must come after it
 * because the frame size decides how many sample bytes are kept. Failures leave through one helper
 * that hands back the reason. Writing lays out a fixed 44-byte header followed by the samples.
 */
#include "platform/audio/PcmSound.h"

#include <QtEndian>

#include <cstring>

namespace plat::audio {
namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatExtensible = 0xFFFE;
// The largest layout (7.1) and rate (384 kHz) a sound server plays; a header that claims more is
// damaged, not a sound.
constexpr int kMaxChannels = 8;
constexpr int kMaxSampleRateHz = 384'000;

quint16 u16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }

std::optional<PcmSound> fail(QString* error, const QString& why) {
    if (error) {
        *error = why;
    }
    return std::nullopt;
}

void appendU16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void appendU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

}  // namespace

std::chrono::milliseconds PcmSound::duration() const {
    // A default-constructed sound has rate 0, which would divide by zero below.
    if (sampleRate <= 0) {
        return std::chrono::milliseconds(0);
    }
    // Multiplying before dividing keeps the milliseconds: 4410 frames at 44100 Hz give 4410000 /
    // 44100 = 100. A fraction of a millisecond is dropped.
    return std::chrono::milliseconds(frameCount() * 1000 / sampleRate);
}

std::optional<PcmSound> PcmSound::fromWav(const QByteArray& file, QString* error) {
    if (file.size() < 12 || std::memcmp(file.constData(), "RIFF", 4) != 0 ||
        std::memcmp(file.constData() + 8, "WAVE", 4) != 0) {
        return fail(error, QStringLiteral("not a RIFF/WAVE file"));
    }
    PcmSound sound;
    bool haveFormat = false;
    qsizetype offset = 12;
    while (offset + 8 <= file.size()) {
        const char* header = file.constData() + offset;
        const quint32 size = u32(header + 4);
        const qsizetype body = offset + 8;
        // The loop condition keeps `body` within the file, so the difference is never negative.
        if (size > quint32(file.size() - body)) {
            return fail(error, QStringLiteral("chunk runs past the end of the file"));
        }
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (size < 16) {
                return fail(error, QStringLiteral("format chunk too short"));
            }
            const char* format = file.constData() + body;
            const quint16 tag = u16(format);
            if (tag != kFormatPcm && tag != kFormatExtensible) {
                return fail(error, QStringLiteral("not uncompressed PCM"));
            }
            sound.channels = u16(format + 2);
            // A rate of 2^31 or more turns negative in the cast and is refused by the check for
            // less than 1.
            sound.sampleRate = int(u32(format + 4));
            sound.bitsPerSample = u16(format + 14);
            if (sound.channels < 1 || sound.channels > kMaxChannels || sound.sampleRate < 1 ||
                sound.sampleRate > kMaxSampleRateHz || (sound.bitsPerSample != 8 && sound.bitsPerSample != 16)) {
                return fail(error, QStringLiteral("unsupported sample format"));
            }
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // Without a format bytesPerFrame() is 0, frameCount() answers 0 and the truncation
            // below would drop every sample.
            if (!haveFormat) {
                return fail(error, QStringLiteral("data before format"));
            }
            // With 16-bit stereo a frame is 4 bytes, so a chunk of 10 bytes keeps 2 frames, 8
            // bytes.
            sound.samples = file.mid(body, size);
            // A trailing partial frame cannot be played.
            sound.samples.truncate(sound.frameCount() * sound.bytesPerFrame());
            return sound;
        }
        // An odd chunk is followed by a pad byte its size doesn't count: a body at 20 of size 5
        // puts the next header at 26.
        offset = body + size + (size & 1);
    }
    return fail(error, haveFormat ? QStringLiteral("no data chunk") : QStringLiteral("no format chunk"));
}

QByteArray PcmSound::toWav() const {
    QByteArray out;
    out.append("RIFF", 4);
    // Counts everything after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data
    // header, then the samples and their pad. Three sample bytes give 40 in a file of 48.
    appendU32(out, quint32(36 + samples.size() + (samples.size() & 1)));
    out.append("WAVEfmt ", 8);
    appendU32(out, 16);
    appendU16(out, kFormatPcm);
    appendU16(out, quint16(channels));
    appendU32(out, quint32(sampleRate));
    appendU32(out, quint32(sampleRate * bytesPerFrame()));
    appendU16(out, quint16(bytesPerFrame()));
    appendU16(out, quint16(bitsPerSample));
    out.append("data", 4);
    // The pad byte is left out here, though the RIFF size above includes it.
    appendU32(out, quint32(samples.size()));
    out.append(samples);
    if (samples.size() & 1) {
        out.append('\0');
    }
    return out;
}

}  // namespace plat::audio
