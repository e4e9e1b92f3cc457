#pragma once

// Image files that claim far more than they hold, each made in a few hundred bytes from a small
// picture, for the tests of every reader of reported images. Decoders believing them would take
// gigabytes; none of these tests lets them.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QSize>

#include <optional>
#include <utility>
#include <vector>

namespace tarvo::test {

inline QByteArray bigEndian32(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
    return bytes;
}

inline quint32 pngCrc(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// One PNG chunk whose length field says `declared` (its real length when none).
inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data,
                           std::optional<quint32> declared = std::nullopt) {
    return bigEndian32(declared.value_or(quint32(data.size()))) + type + data + bigEndian32(pngCrc(type + data));
}

inline QByteArray encodedImage(const QImage& image, const char* format, bool progressive = false) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

inline QImage filledImage(QSize size, Qt::GlobalColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// A 16 x 16 PNG with `chunks` put right after its IHDR.
inline QByteArray pngWith(const QByteArray& chunks) {
    const QByteArray png = encodedImage(filledImage({16, 16}, Qt::darkCyan), "png");
    constexpr qsizetype kAfterIhdr = 8 + 25;
    return png.left(kAfterIhdr) + chunks + png.mid(kAfterIhdr);
}

// 53 bytes: a PNG whose text chunk, right after IHDR, claims 2^31 - 16 bytes and holds 12.
inline QByteArray pngClaimingHugeText() {
    const QByteArray png = encodedImage(filledImage({16, 16}, Qt::darkCyan), "png");
    return png.left(8 + 25) + pngChunk("tEXt", QByteArray("Comment\0abc", 11), 0x7FFFFFF0).left(20);
}

// Positions of a JPEG's segments: the frame header's, the first scan header's.
inline qsizetype jpegSegment(const QByteArray& jpeg, bool (*wanted)(quint8 marker)) {
    for (qsizetype at = 2; at + 4 <= jpeg.size();) {
        const quint8 marker = quint8(jpeg[at + 1]);
        if (wanted(marker)) {
            return at;
        }
        at += 2 + ((quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]));
    }
    return -1;
}

// A JPEG of a small picture (64 x 64, colour at half resolution as Qt writes it) whose frame
// header claims `size`: a few hundred bytes that decoders fill in to a whole picture of that size.
inline QByteArray jpegClaiming(QSize size, bool progressive) {
    QByteArray jpeg = encodedImage(filledImage({64, 64}, Qt::darkMagenta), "jpeg", progressive);
    const qsizetype frame = jpegSegment(jpeg, [](quint8 marker) { return marker == 0xC0 || marker == 0xC2; });
    jpeg[frame + 5] = char(size.height() >> 8);
    jpeg[frame + 6] = char(size.height() & 0xFF);
    jpeg[frame + 7] = char(size.width() >> 8);
    jpeg[frame + 8] = char(size.width() & 0xFF);
    return jpeg;
}

// A baseline JPEG like jpegClaiming's whose first scan holds only the first of its three
// components: a decoder keeps the whole image's coefficients until the scans of the others.
inline QByteArray jpegScanByScanClaiming(QSize size) {
    QByteArray jpeg = jpegClaiming(size, false);
    const qsizetype scan = jpegSegment(jpeg, [](quint8 marker) { return marker == 0xDA; });
    // FF DA, length 12, 3 components of 2 bytes, then spectral selection and approximation.
    const QByteArray first = jpeg.mid(scan + 5, 2);
    const QByteArray oneComponent = QByteArray("\xFF\xDA\x00\x08\x01", 5) + first + QByteArray("\x00\x3F\x00", 3);
    return jpeg.left(scan) + oneComponent + jpeg.mid(scan + 14);
}

// A PNG with `count` compressed text chunks that inflate to `bytesEach` each.
inline QByteArray pngWithCompressedText(int count, int bytesEach) {
    const QByteArray compressed = qCompress(QByteArray(bytesEach, 'a'), 9).mid(4);  // the zlib stream
    QByteArray chunks;
    for (int i = 0; i < count; ++i) {
        chunks += pngChunk("zTXt", QByteArray("Comment\0\0", 9) + compressed);
    }
    return pngWith(chunks);
}

// The files an attacker reports, by name, for the memory measurements: those the readers refuse,
// then those within the limits that take the most to decode.
inline std::vector<std::pair<QString, QByteArray>> hostileImageFiles() {
    return {
        {"text-chunk-of-2GiB.png", pngClaimingHugeText()},
        {"progressive-16384x16384.jpeg", jpegClaiming({16384, 16384}, true)},
        {"baseline-16384x16384.jpeg", jpegClaiming({16384, 16384}, false)},
        {"progressive-8192x8192.jpeg", jpegClaiming({8192, 8192}, true)},
        {"scan-by-scan-8192x8192.jpeg", jpegScanByScanClaiming({8192, 8192})},
        {"text-of-50x7MB.png", pngWithCompressedText(50, 7'000'000)},
        {"baseline-8192x8192.jpeg", jpegClaiming({8192, 8192}, false)},
        {"progressive-7000x5000.jpeg", jpegClaiming({7000, 5000}, true)},
    };
}

}  // namespace tarvo::test
