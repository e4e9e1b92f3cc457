/*
 * Exercises reading an image's scale from its resolution and rewriting image files in place as
 * JPEG. The tests build images in memory, save them as PNG in a temporary folder, run the
 * optimizer on the file's URL and then inspect the bytes at the same path. A rewritten file keeps
 * its .png name, so the content tells whether it was converted.
 */
#include "video/upload/ImageOptimizer.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using tarvo::video::ImageOptimizer;

namespace {

// Random pixels hardly compress, which is how a modest side length yields a file over the size
// limit. The fixed seed gives the same pixels on every run.
QImage noise(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < side; ++y) {
        // The address is taken anew for each row; Format_RGB32 holds one 32-bit QRgb per pixel.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // Forces the top byte, the alpha, to opaque and leaves the colour bits random.
            line[x] = random() | 0xFF000000u;
        }
    }
    return image;
}

QImage withDpi(QImage image, double dpi) {
    // QImage keeps its resolution as whole dots per metre, so the round trip is inexact: 144 dpi
    // becomes 5669, which reads back as about 143.99.
    const int dotsPerMeter = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return image;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    // An unreadable file gives the same empty result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A PNG padded with bytes after its end to exactly `size` bytes; readers stop at the end chunk.
QString paddedPng(const QTemporaryDir& dir, const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::blue);
    EXPECT_TRUE(small.save(path, "PNG"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::Append));
    // The size before padding is subtracted, so the requested size must not be below that of the
    // encoded PNG.
    file.write(QByteArray(size - file.size(), '\0'));
    return path;
}

bool isJpeg(const QString& path) { return contents(path).startsWith("\xFF\xD8\xFF"); }

}  // namespace

TEST(ImageOptimizer, TellsTheScaleFromWholePixelsPerPoint) {
    struct Case {
        const char* what;
        QImage image;
        double dpi;
    };
    // Pixels per point are cut to a whole number of at least 1, then multiplied by 72. For
    // example, 1440 pixels at 108 dpi cover 960 points, so 1.5 becomes 1 and the answer is 72. An
    // image under one point wide and a null image also give 72.
    const std::vector<Case> cases = {
        {"2880 pixels over 1440 points", withDpi(QImage(2880, 10, QImage::Format_RGB32), 144), 144},
        {"three pixels for two points", withDpi(QImage(1440, 10, QImage::Format_RGB32), 108), 72},
        {"one pixel a point", withDpi(QImage(500, 10, QImage::Format_RGB32), 72), 72},
        {"narrower than a point", withDpi(QImage(1, 1, QImage::Format_RGB32), 144), 72},
        {"no image", QImage(), 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exact comparison works because the answer is a whole multiple of 72, not the rounded
        // resolution stored in the image.
        EXPECT_EQ(ImageOptimizer::dotsPerInch(c.image), c.dpi);
        EXPECT_EQ(ImageOptimizer::imageScale(c.image), c.dpi / 72);
    }
}

TEST(ImageOptimizer, LeavesFilesWithinTheLimitAndReencodesLargerOnes) {
    QTemporaryDir dir;
    // The limit is inclusive: a file of exactly this size keeps its bytes.
    const QString exact = paddedPng(dir, QStringLiteral("exact.png"), ImageOptimizer::kSmallLimitBytes);
    const QByteArray before = contents(exact);
    ImageOptimizer::compressImage(QUrl::fromLocalFile(exact), false);
    EXPECT_EQ(contents(exact), before);

    // One byte over is enough to convert. Encoding the small blue picture afresh drops the
    // padding, so the result fits easily.
    const QString over = paddedPng(dir, QStringLiteral("over.png"), ImageOptimizer::kLargeLimitBytes + 1);
    ImageOptimizer::compressImage(QUrl::fromLocalFile(over), true);
    EXPECT_TRUE(isJpeg(over));
    EXPECT_LE(QFileInfo(over).size(), ImageOptimizer::kLargeLimitBytes);
}

TEST(ImageOptimizer, StopsAfterTheFirstPassWithinTheLimitAndNeverGoesBelowTheSecond) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        int side;
        double quality;
    };
    // Noise: the PNG is over 1 MiB; at 700 pixels the 0.92 JPEG fits, at 1600
    // even the 0.61 JPEG does not, and it is written all the same.
    const std::vector<Case> cases = {{"one pass", 700, 0.92}, {"two passes, still too large", 1600, 0.61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = noise(c.side);
        const QString path = dir.filePath(QStringLiteral("%1.png").arg(c.side));
        ASSERT_TRUE(image.save(path, "PNG"));
        ASSERT_GT(QFileInfo(path).size(), ImageOptimizer::kSmallLimitBytes);
        // Loaded before the call below overwrites the file, and from disk, so that the expected
        // JPEG starts from the same pixels and metadata as the optimizer's.
        const QImage loaded = *ImageOptimizer::loadImage(QUrl::fromLocalFile(path));
        ImageOptimizer::compressImage(QUrl::fromLocalFile(path), false);
        // Byte equality identifies the quality of the pass whose output was kept.
        EXPECT_EQ(contents(path), ImageOptimizer::jpegData(loaded, c.quality).value());
        EXPECT_TRUE(isJpeg(path));
    }
    // Two steps down already fall below the floor, so no third pass can follow the 0.61 one.
    EXPECT_LT(ImageOptimizer::kFirstQuality - 2 * ImageOptimizer::kQualityStep, ImageOptimizer::kQualityFloor);
}

TEST(ImageOptimizer, RemovesTheColourProfileAtOnePixelAPoint) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.png"));
    ASSERT_TRUE(withDpi(noise(64), 144).save(path, "PNG"));
    ASSERT_EQ(ImageOptimizer::imageScale(*ImageOptimizer::loadImage(QUrl::fromLocalFile(path))), 2);
    ImageOptimizer::removeColorProfile(QUrl::fromLocalFile(path));
    EXPECT_TRUE(isJpeg(path));
    const auto rewritten = ImageOptimizer::loadImage(QUrl::fromLocalFile(path));
    ASSERT_TRUE(rewritten);
    // The pixel count stays at 64 while the scale drops from 2 to 1: the resolution changes and
    // nothing is resampled.
    EXPECT_EQ(rewritten->width(), 64);
    EXPECT_EQ(ImageOptimizer::imageScale(*rewritten), 1);

    // A file that is no image stays as it was.
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    // Closing flushes the text, so both calls below find it on disk.
    file.close();
    ImageOptimizer::removeColorProfile(QUrl::fromLocalFile(text));
    ImageOptimizer::compressImage(QUrl::fromLocalFile(text), false);
    EXPECT_EQ(contents(text), QByteArray("not an image"));
}
