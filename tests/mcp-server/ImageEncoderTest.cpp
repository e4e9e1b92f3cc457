/*
 * Tests which files the image encoder accepts, which bytes it then hands out and what it logs on
 * the way. Helpers build PNG and JPEG data with exact sizes, false claims or damage, and the
 * fixture writes them into a temporary captures folder. A test gives the encoder a path with
 * setPath, which checks it, then calls compress with a byte limit, and only after that looks at
 * the data, the type and the log. The last test feeds headers straight to the header reader,
 * without files.
 */
#include "mcp-server/ImageEncoder.h"

#include "tests/platform/media/HostileImages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempXdg.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tarvo::mcp::Base64Encoder;
using tarvo::test::bigEndian32;
using tarvo::test::pngChunk;
using tarvo::test::pngCrc;

// Random pixels hardly compress, so an encoded picture stays large even at a low quality.
QImage noiseImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The top byte is 0xFF, as RGB32 pixels are stored; the lower 24 bits are the random
            // colour.
            line[x] = 0xFF000000u | (QRandomGenerator::global()->generate() & 0xFFFFFF);
        }
    }
    return image;
}

// A quality of -1 leaves the choice to the format's writer.
QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The IHDR chunk of a grey image of this size and bit depth.
QByteArray ihdr(quint32 width, quint32 height, char bitDepth = 8) {
    // The data comes to 13 bytes: 4 for the width, 4 for the height, 1 for the bit depth and 4
    // zeros for grey colour, compression, filter and no interlacing.
    return pngChunk("IHDR", bigEndian32(width) + bigEndian32(height) + QByteArray(1, bitDepth) + QByteArray(4, '\0'));
}

// A valid PNG of 20,000 x 20,000 black pixels (over the pixel limit) in about 50 KB: one bit a
// pixel, rows of zeros that compress to almost nothing.
QByteArray hugePng() {
    constexpr int kSide = 20000;
    // Each row is one filter byte plus 20000 / 8 = 2500 bytes of pixels, so the decompressed rows
    // take 20000 x 2501 = 50,020,000 bytes.
    const QByteArray rows(qsizetype(kSide) * (1 + kSide / 8), '\0');
    // qCompress puts the length in front of the zlib stream that IDAT holds.
    return kPngSignature + ihdr(kSide, kSide, 1) + pngChunk("IDAT", qCompress(rows, 9).mid(4)) + pngChunk("IEND", {});
}

// A valid PNG of exactly `size` bytes: a small picture padded with a private
// ancillary chunk before IEND.
QByteArray pngOfSize(qsizetype size) {
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QByteArray small = encode(picture, "png");
    // IEND has no data, so it is the last 12 bytes: length, type and checksum of 4 bytes each.
    const qsizetype iend = small.size() - 12;
    // The added chunk has 12 such bytes of its own besides the padding. A size below small.size()
    // + 12 would make the padding negative, which the next line reports.
    const qsizetype padding = size - small.size() - 12;
    EXPECT_GE(padding, 0);
    // The lower-case first letter marks the chunk as ancillary, so a decoder may skip it. The
    // checksum covers type and data but not the length, hence the two are joined here.
    const QByteArray typeAndData = QByteArray("prVt") + QByteArray(padding, 'p');
    return small.left(iend) + bigEndian32(static_cast<quint32>(padding)) + typeAndData +
           bigEndian32(pngCrc(typeAndData)) + small.mid(iend);
}

// One encoder serves a whole test, so a test that sets several paths also shows that nothing of an
// earlier file is left behind.
class ImageEncoderTest : public testing::Test {
protected:
    // ASSERT_TRUE leaves the function with a plain return, which a constructor does not allow; a
    // failure here also skips the test body.
    void SetUp() override {
        captures = xdg.cacheHome() + QStringLiteral("/com.tarvo.mac/Captures");
        ASSERT_TRUE(QDir().mkpath(captures));
    }

    // Returns the path so that a file can be created right inside a setPath call or a table of
    // cases.
    QString write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString capture(const QString& name, const QByteArray& bytes) { return write(captures + "/" + name, bytes); }

    QStringList lines() const { return log.all(); }

    tarvo::test::LogCapture log;
    tarvo::test::TempXdg xdg;
    QString captures;
    Base64Encoder encoder;
};

// Qt loads its JPEG support as a plugin. If that is absent, this test names the cause, while the
// tests that re-encode would fail less clearly.
TEST_F(ImageEncoderTest, JpegWriterIsAvailable) { EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("jpeg")); }

TEST_F(ImageEncoderTest, KeepsBytesBelowTheLimitAndReencodesFromTheLimitOn) {
    const QByteArray below = pngOfSize(749999);
    encoder.setPath(capture("below.png", below));
    encoder.compress(750000);
    ASSERT_TRUE(encoder.data());
    EXPECT_EQ(*encoder.data(), below);
    EXPECT_EQ(encoder.mimeType(), "image/png");
    // The whole log is compared, so an accepted file must give exactly these two lines. This has
    // to come before the next setPath adds more.
    EXPECT_EQ(lines(), (QStringList{"TarvoMCP: Path set: " + captures + "/below.png",
                                    "TarvoMCP: data loaded: Optional(749999 bytes)"}));

    // One byte more than before: a file of exactly the limit is no longer kept as it is, though
    // the re-encoded result may be as large as the limit.
    encoder.setPath(capture("at.png", pngOfSize(750000)));
    encoder.compress(750000);
    ASSERT_TRUE(encoder.data());
    EXPECT_TRUE(encoder.data()->startsWith("\xff\xd8\xff"));
    EXPECT_LE(encoder.data()->size(), 750000);
    EXPECT_EQ(encoder.mimeType(), "image/jpeg");

    // The label follows the bytes back to PNG.
    encoder.setPath(capture("small.png", pngOfSize(2000)));
    // The encoder has just produced a JPEG, so a type left over from that file would show here.
    encoder.compress(750000);
    EXPECT_EQ(encoder.mimeType(), "image/png");
}

TEST_F(ImageEncoderTest, SmallJpegStaysAsItIs) {
    const QByteArray jpeg = encode(noiseImage(200, 200), "jpeg", 90);
    // A new encoder, so the JPEG type can only come from this file.
    Base64Encoder fresh;
    fresh.setPath(capture("shot.jpeg", jpeg));
    fresh.compress(750000);
    ASSERT_TRUE(fresh.data());
    EXPECT_EQ(*fresh.data(), jpeg);
    EXPECT_EQ(fresh.mimeType(), "image/jpeg");
}

TEST_F(ImageEncoderTest, ImageStillTooLargeAtLowestQualityIsKept) {
    const QImage noise = noiseImage(256, 256);
    encoder.setPath(capture("noise.png", encode(noise, "png")));
    // 65,536 pixels of noise cannot fit into 1000 bytes at the qualities tried. The limit is
    // therefore a goal, and callers may get more bytes than they asked for.
    encoder.compress(1000);
    ASSERT_TRUE(encoder.data());
    EXPECT_EQ(encoder.mimeType(), "image/jpeg");
    // The lowest quality is what is left, never a smaller picture.
    EXPECT_EQ(*encoder.data(), encode(noise, "jpeg", 10));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(*encoder.data()));
    EXPECT_EQ(decoded.size(), noise.size());
}

TEST_F(ImageEncoderTest, ContentDecidesTheType) {
    const QByteArray png = pngOfSize(3000);
    encoder.setPath(capture("looks-like.jpg", png));
    encoder.compress(750000);
    ASSERT_TRUE(encoder.data());
    EXPECT_EQ(encoder.mimeType(), "image/png");

    const QByteArray gif = QByteArray::fromHex(
        "47494638396101000100800000000000ffffff21f90401000000002c000000000100010000"
        "02024401003b");
    // The refusal is logged by setPath already, before compress. The encoder held a PNG until now,
    // so the empty result below also shows that a refused path drops the earlier bytes.
    encoder.setPath(capture("anim.gif", gif));
    EXPECT_EQ(lines().last(), "TarvoMCP: Rejected unsupported file type");
    encoder.compress(750000);
    EXPECT_FALSE(encoder.data());
}

TEST_F(ImageEncoderTest, ReadsOnlyRegularFilesInsideTheCapturesFolders) {
    const QByteArray png = pngOfSize(3000);
    const QString inside = capture("inside.png", png);
    QTemporaryDir elsewhere;
    const QString outside = write(elsewhere.filePath("outside.png"), png);
    // The name begins with "Captures", so a check that compared only the start of the path would
    // wrongly let it in.
    ASSERT_TRUE(QDir().mkpath(xdg.cacheHome() + "/com.tarvo.mac/Captures2"));
    // The dev application's folder is the second one that files are accepted from.
    ASSERT_TRUE(QDir().mkpath(xdg.cacheHome() + "/com.tarvo.mac.dev/Captures"));
    const QString devCapture = write(xdg.cacheHome() + "/com.tarvo.mac.dev/Captures/dev.png", png);
    ASSERT_TRUE(QFile::link(outside, captures + "/link-out.png"));
    ASSERT_TRUE(QFile::link(inside, elsewhere.filePath("link-in.png")));
    ASSERT_TRUE(QFile::link(inside, captures + "/link-within.png"));
    ASSERT_TRUE(QDir().mkpath(captures + "/sub"));
    write(captures + "/sub/nested.png", png);
    // Here the link is a folder in the middle of the path, while the file at its end is a regular
    // one.
    ASSERT_TRUE(QFile::link(captures + "/sub", captures + "/sub-link"));
    // Opening a pipe for reading normally blocks until somebody writes, so an encoder that simply
    // opened it would hang this test.
    ASSERT_EQ(::mkfifo((captures + "/pipe.png").toLocal8Bit().constData(), 0600), 0);

    // Links are refused wherever they lead, and a path is taken only as a clean one.
    const QString rejectedOutside = "TarvoMCP: Rejected file outside captures directory";
    // Given to paths that lie in the right place but name no regular file, such as the missing
    // file and the pipe.
    const QString rejectedType = "TarvoMCP: Rejected unsupported file type";
    // nullopt marks a path that must be accepted.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {inside, std::nullopt},
        {devCapture, std::nullopt},
        {captures + "/sub/nested.png", std::nullopt},
        {elsewhere.filePath("link-in.png"), rejectedOutside},
        {captures + "/link-within.png", rejectedOutside},
        {captures + "/sub-link/nested.png", rejectedOutside},
        {captures + "/link-out.png", rejectedOutside},
        {captures + "/./inside.png", rejectedOutside},
        {captures + "/inside.png/", rejectedOutside},
        {captures + "//inside.png", rejectedOutside},
        {outside, rejectedOutside},
        {write(xdg.cacheHome() + "/com.tarvo.mac/Captures2/x.png", png), rejectedOutside},
        {captures, rejectedOutside},
        {captures + "/", rejectedOutside},
        {captures + "/missing.png", rejectedType},
        {captures + "/pipe.png", rejectedType},
        {captures + "/../outside.png", rejectedOutside},
    };
    for (const auto& [path, rejection] : cases) {
        encoder.setPath(path);
        if (rejection) {
            // Checked before compress, which logs a line of its own when it has no file.
            EXPECT_EQ(lines().last(), *rejection) << path.toStdString();
        }
        encoder.compress(750000);
        EXPECT_EQ(encoder.data().has_value(), !rejection) << path.toStdString();
        if (!rejection && encoder.data()) {
            EXPECT_EQ(*encoder.data(), png);
        }
    }
}

// Only bytes that decode as an image within the limits ever go out; deciding that never reads
// a whole large file into memory (the program test measures the server's memory).
TEST_F(ImageEncoderTest, BytesThatDoNotFormAnImageAreNeverSent) {
    constexpr qint64 k200MiB = 200LL * 1024 * 1024;
    const QByteArray goodPng = pngOfSize(3000);
    // A file of `size` bytes starting with `head`, the rest a hole that reads as zeros.
    const auto sparse = [&](const QString& name, const QByteArray& head, qint64 size) {
        // The file is written with its head first and then extended, so 200 MiB cost hardly any
        // disk space or time.
        const QString path = capture(name, head);
        EXPECT_TRUE(QFile::resize(path, size));
        return path;
    };
    struct Case {
        const char* name;
        QString path;
        QString rejection;  // the line that says why
    };
    // The answer when the header cannot be read or the file is over the size limit.
    const QString unsupported = "TarvoMCP: Rejected unsupported file type";
    // The answer when the header is readable but no picture can be decoded within the limits.
    const QString failed = "TarvoMCP: Failed to read file";
    // The pixel limit is 8192 x 8192 = 67,108,864. A claim of 16384 x 16384 is four times that and
    // stops there, while 8192 x 8192 just meets it and is stopped by the memory limit instead: at
    // 7 bytes a pixel it needs 469,762,048 bytes, and 268,435,456 are allowed.
    const Case cases[] = {
        {"the PNG signature over zeros, 200 MiB", sparse("signature.png", kPngSignature, k200MiB), unsupported},
        {"a PNG header over zeros, 200 MiB", sparse("header.png", kPngSignature + ihdr(64, 64), k200MiB), failed},
        {"a PNG header over garbage, small",
         capture("garbage.png", kPngSignature + ihdr(64, 64) + pngChunk("IDAT", QByteArray(500, 'z'))), failed},
        {"a PNG cut short", capture("cut.png", goodPng.left(goodPng.size() / 2)), failed},
        {"a JPEG header over zeros", sparse("zeros.jpeg", encode(noiseImage(64, 64), "jpeg").left(600), 4096), failed},
        {"20,000 x 20,000 pixels", capture("huge.png", hugePng()), failed},
        {"over the file size limit", sparse("large.png", goodPng, Base64Encoder::kMaxFileBytes + 1), unsupported},
        // Files that claim far more than they hold: refused before anything is allocated for them.
        {"a PNG text chunk claiming 2 GiB", capture("text.png", tarvo::test::pngClaimingHugeText()),
         "TarvoMCP: The PNG chunk tEXt claims 2147483632 bytes, more than the 8 bytes left in the file"},
        {"a progressive JPEG header claiming 16384 x 16384",
         capture("progressive.jpeg", tarvo::test::jpegClaiming({16384, 16384}, true)),
         "TarvoMCP: Image of 16384 x 16384 pixels is over the limit of 67108864 pixels"},
        {"a baseline JPEG header claiming 16384 x 16384",
         capture("baseline.jpeg", tarvo::test::jpegClaiming({16384, 16384}, false)),
         "TarvoMCP: Image of 16384 x 16384 pixels is over the limit of 67108864 pixels"},
        {"a progressive JPEG header claiming 8192 x 8192",
         capture("progressive8k.jpeg", tarvo::test::jpegClaiming({8192, 8192}, true)),
         "TarvoMCP: Decoding the image of 8192 x 8192 pixels takes 469762048 bytes, over the limit of 268435456 "
         "bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases expect the same text, so only the lines logged from here on may count for
        // this one.
        const qsizetype before = lines().size();
        encoder.setPath(c.path);
        encoder.compress(750000);
        EXPECT_FALSE(encoder.data());
        EXPECT_TRUE(lines().mid(before).contains(c.rejection)) << lines().mid(before).join('\n').toStdString();
    }
    // In its case above the huge PNG was checked only for the general failure line; this is the
    // line that gives the reason.
    EXPECT_TRUE(lines().contains("TarvoMCP: Image of 20000 x 20000 pixels is over the limit of 67108864 pixels"));

    // The next good image is sent again, and compress without a file changes nothing.
    encoder.setPath(capture("good.png", goodPng));
    encoder.compress(750000);
    ASSERT_TRUE(encoder.data());
    EXPECT_EQ(*encoder.data(), goodPng);
    Base64Encoder fresh;
    fresh.compress(750000);
    EXPECT_FALSE(fresh.data());
    EXPECT_EQ(lines().last(), failed);
}

// What the header says decides before anything large is read.
TEST(ImageHeaderTest, SizeAndTypeFromTheHeaderAlone) {
    using Header = Base64Encoder::ImageHeader;
    using Type = Base64Encoder::ImageType;
    const QByteArray jpeg = encode(noiseImage(40, 30), "jpeg");
    const QByteArray soi("\xff\xd8", 2);
    // The two length bytes count themselves but not the marker, hence size + 2; mid(2) keeps the
    // low half of the 32-bit number. Data can be 65,533 bytes at most, which gives the length
    // 65,535.
    const auto segment = [](quint8 marker, const QByteArray& data) {
        return QByteArray("\xff", 1) + char(marker) + bigEndian32(quint32(data.size() + 2)).mid(2) + data;
    };
    // JPEG stores the height before the width, so frame(7, 9) must be read as a picture 9 wide and
    // 7 high.
    const auto frame = [&](quint16 height, quint16 width) {
        return segment(0xC0, QByteArray(1, 8) + bigEndian32(height).mid(2) + bigEndian32(width).mid(2) +
                                 QByteArray::fromHex("01011100"));
    };
    QByteArray manySegments = soi;
    // Metadata segments past the search window: 257 of 64 KiB.
    for (int i = 0; i < 257; ++i) {
        // Each segment takes 65,537 bytes with its marker and length, so a frame after all of them
        // starts 16,843,011 bytes into the data.
        manySegments += segment(0xFE, QByteArray(65533, 'c'));
    }
    // nullopt stands for a header that must be refused. In the case with fill bytes, mid(1) drops
    // the frame's own 0xFF, because the last of the three put in front of it takes its place.
    const std::vector<std::tuple<const char*, QByteArray, std::optional<Header>>> cases{
        {"PNG", pngOfSize(3000), Header{Type::png, {16, 16}}},
        {"JPEG", jpeg, Header{Type::jpeg, {40, 30}}},
        {"JPEG with metadata and fill bytes",
         soi + segment(0xE1, QByteArray(60000, 'e')) + "\xff\xff\xff" + frame(7, 9).mid(1), Header{Type::jpeg, {9, 7}}},
        {"JPEG of zero height", soi + frame(0, 9), std::nullopt},
        {"JPEG with a scan before its frame", soi + segment(0xDA, "x") + frame(7, 9), std::nullopt},
        {"JPEG cut inside a segment", (soi + segment(0xE1, QByteArray(100, 'e'))).left(50), std::nullopt},
        {"JPEG whose frame lies past the search window", manySegments + frame(7, 9), std::nullopt},
        {"PNG of zero width", kPngSignature + ihdr(0, 5), std::nullopt},
        {"PNG without IHDR first", kPngSignature + pngChunk("tEXt", "a") + ihdr(5, 5), std::nullopt},
        {"GIF", QByteArray("GIF89a\x01\0\x01\0", 10), std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
    };
    for (const auto& [name, bytes, expected] : cases) {
        SCOPED_TRACE(name);
        // QBuffer needs a byte array it could modify, and the table is const.
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(Base64Encoder::readHeader(buffer), expected);
    }
}

}  // namespace
