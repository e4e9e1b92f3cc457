/*
 * Builds WAV files in memory and checks what PcmSound reads back from them or refuses. The helpers
 * nest: format makes the body of a "fmt " chunk, chunk puts an id and a size before a body, and
 * riff wraps the joined chunks in the file header. The malformed files come mostly from the same
 * helpers with one thing changed, while the round trip relies on toWav instead.
 */
#include "platform/audio/PcmSound.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using plat::audio::PcmSound;

QByteArray chunk(const char* id, const QByteArray& body) {
    QByteArray out(id, 4);
    char size[4];
    qToLittleEndian(quint32(body.size()), size);
    out.append(size, 4);
    out.append(body);
    // RIFF chunks start at even offsets, but the size field leaves the pad byte out: a 3-byte body
    // takes 12 bytes and still says 3.
    if (body.size() & 1) {
        out.append('\0');
    }
    return out;
}

QByteArray format(quint16 tag, quint16 channels, quint32 rate, quint16 bits) {
    QByteArray body(16, '\0');
    qToLittleEndian(tag, body.data());
    qToLittleEndian(channels, body.data() + 2);
    qToLittleEndian(rate, body.data() + 4);
    // Bytes per second, then bytes per frame: 8000 Hz, stereo, 16 bits gives 32000 and 4.
    qToLittleEndian(quint32(rate * channels * bits / 8), body.data() + 8);
    qToLittleEndian(quint16(channels * bits / 8), body.data() + 12);
    qToLittleEndian(bits, body.data() + 14);
    return body;
}

QByteArray riff(const QByteArray& chunks) {
    QByteArray out("RIFF", 4);
    char size[4];
    // The size counts "WAVE" and the chunks, but not the 8 bytes of "RIFF" and the size itself.
    qToLittleEndian(quint32(4 + chunks.size()), size);
    out.append(size, 4);
    out.append("WAVE", 4);
    out.append(chunks);
    return out;
}

TEST(PcmSoundTest, ReadsWhatItWrites) {
    for (const auto& [channels, bits] : {std::pair{1, 8}, {1, 16}, {2, 16}, {2, 8}}) {
        // A quarter of a second, 2000 frames, in every layout; hence the 250 ms below.
        PcmSound sound{8000, channels, bits, QByteArray(8000 / 4 * channels * bits / 8, '\x11')};
        const auto read = PcmSound::fromWav(sound.toWav());
        ASSERT_TRUE(read) << channels << "x" << bits;
        EXPECT_EQ(read->sampleRate, 8000);
        EXPECT_EQ(read->channels, channels);
        EXPECT_EQ(read->bitsPerSample, bits);
        EXPECT_EQ(read->samples, sound.samples);
        EXPECT_EQ(read->duration(), std::chrono::milliseconds(250));
    }
}

TEST(PcmSoundTest, SkipsPaddedUnknownChunks) {
    // The odd LIST body makes a reader that ignores the pad byte look for "fmt " one byte early.
    const QByteArray file = riff(chunk("LIST", QByteArray(3, 'x')) + chunk("fmt ", format(1, 1, 44100, 16)) +
                                 chunk("data", QByteArray("\1\0\2\0", 4)));
    const auto sound = PcmSound::fromWav(file);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->frameCount(), 2);
}

TEST(PcmSoundTest, DropsATrailingPartialFrame) {
    // Seven bytes at 4 per frame: one whole frame stays, "efg" goes.
    const auto sound = PcmSound::fromWav(riff(chunk("fmt ", format(1, 2, 8000, 16)) + chunk("data", "abcdefg")));
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->samples, QByteArray("abcd"));
}

TEST(PcmSoundTest, RefusesWhatItCannotPlay) {
    const QByteArray good = riff(chunk("fmt ", format(1, 1, 8000, 16)) + chunk("data", QByteArray(16, '\0')));
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"empty", QByteArray()},
        {"not RIFF", QByteArray("RIFX") + good.mid(4)},
        {"truncated data", good.left(good.size() - 4)},
        {"compressed", riff(chunk("fmt ", format(2, 1, 8000, 4)) + chunk("data", "ab"))},
        {"24-bit", riff(chunk("fmt ", format(1, 1, 8000, 24)) + chunk("data", "abc"))},
        {"no channels", riff(chunk("fmt ", format(1, 0, 8000, 16)) + chunk("data", "ab"))},
        {"data first", riff(chunk("data", "ab") + chunk("fmt ", format(1, 1, 8000, 16)))},
        {"no data", riff(chunk("fmt ", format(1, 1, 8000, 16)))},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so an earlier message cannot stand in for a missing one.
        QString error;
        EXPECT_FALSE(PcmSound::fromWav(c.file, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

}  // namespace
