#include "mcp-server/ImageEncoder.h"

#include "platform/core/Logger.h"
#include "tests/support/TempXdg.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <mutex>

#include <sys/stat.h>

namespace {

using tarvo::mcp::Base64Encoder;

std::mutex g_logMutex;
QStringList g_logLines;

void recordLine(plat::Logger::Level, const QString&, const QString&, const QString& message) {
    const std::lock_guard lock(g_logMutex);
    g_logLines.append(message);
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

QByteArray bigEndian(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
    return bytes;
}

QImage noiseImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = 0xFF000000u | (QRandomGenerator::global()->generate() & 0xFFFFFF);
        }
    }
    return image;
}

QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

// A valid PNG of exactly `size` bytes: a small picture padded with a private
// ancillary chunk before IEND.
QByteArray pngOfSize(qsizetype size) {
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QByteArray small = encode(picture, "png");
    const qsizetype iend = small.size() - 12;
    const qsizetype padding = size - small.size() - 12;
    EXPECT_GE(padding, 0);
    const QByteArray typeAndData = QByteArray("prVt") + QByteArray(padding, 'p');
    return small.left(iend) + bigEndian(static_cast<quint32>(padding)) + typeAndData + bigEndian(crc32(typeAndData)) +
           small.mid(iend);
}

class ImageEncoderTest : public testing::Test {
protected:
    void SetUp() override {
        {
            const std::lock_guard lock(g_logMutex);
            g_logLines.clear();
        }
        plat::Logger::setSink(recordLine);
        captures = xdg.cacheHome() + QStringLiteral("/com.tarvo.mac/Captures");
        ASSERT_TRUE(QDir().mkpath(captures));
    }
    void TearDown() override { plat::Logger::setSink(nullptr); }

    QString write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString capture(const QString& name, const QByteArray& bytes) { return write(captures + "/" + name, bytes); }

    static QStringList lines() {
        const std::lock_guard lock(g_logMutex);
        return g_logLines;
    }

    tarvo::test::TempXdg xdg;
    QString captures;
    Base64Encoder encoder;
};

TEST_F(ImageEncoderTest, JpegWriterIsAvailable) { EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("jpeg")); }

TEST_F(ImageEncoderTest, KeepsBytesBelowTheLimitAndReencodesFromTheLimitOn) {
    const QByteArray below = pngOfSize(749999);
    encoder.setPath(capture("below.png", below));
    encoder.compress(750000);
    ASSERT_TRUE(encoder.data());
    EXPECT_EQ(*encoder.data(), below);
    EXPECT_EQ(encoder.mimeType(), "image/png");
    EXPECT_EQ(lines(), (QStringList{"TarvoMCP: Path set: " + captures + "/below.png",
                                    "TarvoMCP: data loaded: Optional(749999 bytes)"}));

    encoder.setPath(capture("at.png", pngOfSize(750000)));
    encoder.compress(750000);
    ASSERT_TRUE(encoder.data());
    EXPECT_TRUE(encoder.data()->startsWith("\xff\xd8\xff"));
    EXPECT_LE(encoder.data()->size(), 750000);
    EXPECT_EQ(encoder.mimeType(), "image/jpeg");

    // The label follows the bytes back to PNG.
    encoder.setPath(capture("small.png", pngOfSize(2000)));
    encoder.compress(750000);
    EXPECT_EQ(encoder.mimeType(), "image/png");
}

TEST_F(ImageEncoderTest, SmallJpegStaysAsItIs) {
    const QByteArray jpeg = encode(noiseImage(200, 200), "jpeg", 90);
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
    ASSERT_TRUE(encoder.data());
    EXPECT_EQ(encoder.mimeType(), "image/png");

    const QByteArray gif = QByteArray::fromHex(
        "47494638396101000100800000000000ffffff21f90401000000002c000000000100010000"
        "02024401003b");
    encoder.setPath(capture("anim.gif", gif));
    EXPECT_FALSE(encoder.data());
    EXPECT_EQ(lines().last(), "TarvoMCP: Rejected unsupported file type");
}

TEST_F(ImageEncoderTest, ReadsOnlyRegularFilesInsideTheCapturesFolders) {
    const QByteArray png = pngOfSize(3000);
    const QString inside = capture("inside.png", png);
    QTemporaryDir elsewhere;
    const QString outside = write(elsewhere.filePath("outside.png"), png);
    ASSERT_TRUE(QDir().mkpath(xdg.cacheHome() + "/com.tarvo.mac/Captures2"));
    ASSERT_TRUE(QDir().mkpath(xdg.cacheHome() + "/com.tarvo.mac.dev/Captures"));
    const QString devCapture = write(xdg.cacheHome() + "/com.tarvo.mac.dev/Captures/dev.png", png);
    ASSERT_TRUE(QFile::link(outside, captures + "/link-out.png"));
    ASSERT_TRUE(QFile::link(inside, elsewhere.filePath("link-in.png")));
    ASSERT_EQ(::mkfifo((captures + "/pipe.png").toLocal8Bit().constData(), 0600), 0);

    const QString rejectedOutside = "TarvoMCP: Rejected file outside captures directory";
    const QString rejectedType = "TarvoMCP: Rejected unsupported file type";
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {inside, std::nullopt},
        {devCapture, std::nullopt},
        {elsewhere.filePath("link-in.png"), std::nullopt},
        {captures + "/./inside.png", std::nullopt},
        {outside, rejectedOutside},
        {captures + "/link-out.png", rejectedOutside},
        {write(xdg.cacheHome() + "/com.tarvo.mac/Captures2/x.png", png), rejectedOutside},
        {captures, rejectedOutside},
        {captures + "/", rejectedOutside},
        {captures + "/missing.png", rejectedType},
        {captures + "/pipe.png", rejectedType},
        {captures + "/../outside.png", rejectedOutside},
    };
    for (const auto& [path, rejection] : cases) {
        encoder.setPath(path);
        EXPECT_EQ(encoder.data().has_value(), !rejection) << path.toStdString();
        if (rejection) {
            EXPECT_EQ(lines().last(), *rejection) << path.toStdString();
        } else {
            EXPECT_EQ(*encoder.data(), png);
        }
    }
}

TEST_F(ImageEncoderTest, CompressWithoutUsableBytesChangesNothing) {
    encoder.compress(750000);
    EXPECT_EQ(lines().last(), "TarvoMCP: Failed to read file");

    // A PNG signature over garbage passes the type check but does not decode.
    encoder.setPath(capture("broken.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'z')));
    ASSERT_TRUE(encoder.data());
    encoder.compress(10);
    EXPECT_EQ(lines().last(), "TarvoMCP: Failed to read file");
    EXPECT_EQ(encoder.mimeType(), "image/png");
    EXPECT_EQ(encoder.data()->size(), 108);
}

}  // namespace
