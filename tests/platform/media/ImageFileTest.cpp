#include "platform/media/ImageFile.h"

#include "tests/platform/media/HostileImages.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

namespace {

using namespace tarvo::test;

class ImageFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }
    static QByteArray encoded(const QImage& image, const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }
    QTemporaryDir dir_;
};

TEST_F(ImageFileTest, LoadsPngAndJpegWithTheirSizeInPoints) {
    QImage plain(40, 30, QImage::Format_RGB32);
    plain.fill(Qt::green);
    QImage retina = plain;
    retina.setDotsPerMeterX(qRound(144 / 0.0254));
    retina.setDotsPerMeterY(qRound(144 / 0.0254));
    struct Case {
        QString name;
        QByteArray bytes;
        QSizeF points;
    };
    for (const Case& c : {Case{"plain.png", encoded(plain, "png"), QSizeF(40, 30)},
                          Case{"photo.jpg", encoded(plain, "jpeg"), QSizeF(40, 30)},
                          // A capture of a two-pixels-a-point screen is drawn at half its pixels.
                          Case{"retina.png", encoded(retina, "png"), QSizeF(20, 15)},
                          // The content decides, never the name.
                          Case{"named.gif", encoded(plain, "png"), QSizeF(40, 30)}}) {
        SCOPED_TRACE(c.name.toStdString());
        QString error;
        const QImage image = plat::loadImageFile(write(c.name, c.bytes), &error);
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        EXPECT_EQ(image.size(), QSize(40, 30));
        EXPECT_EQ(image.deviceIndependentSize(), c.points);
    }
}

TEST_F(ImageFileTest, RefusesFifosDevicesOtherTypesAndHugeImagesQuickly) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.png")).constData(), 0600), 0);
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    // A PNG whose header claims 40000 x 40000 pixels: refused before decoding.
    QByteArray huge = encoded(small, "png");
    const char side[4] = {0, 0, char(0x9c), 0x40};
    huge.replace(16, 4, QByteArray(side, 4));
    huge.replace(20, 4, QByteArray(side, 4));
    for (const QString& name : {path("fifo.png"), QStringLiteral("/dev/zero"),
                                write("picture.bmp", encoded(small, "bmp")), write("text.png", "hello"),
                                write("empty.png", {}), write("huge.png", huge), path("missing.png"), dir_.path()}) {
        SCOPED_TRACE(name.toStdString());
        const auto started = std::chrono::steady_clock::now();
        QString error;
        EXPECT_TRUE(plat::loadImageFile(name, &error).isNull());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

// What decoding takes, from the header alone: the picture's bytes a pixel, and the coefficients
// a JPEG decoder keeps when the scans each carry a part of the image.
TEST(ImageHeaderCostTest, PixelBytesAndWholeImageCoefficients) {
    // 64 x 64 with colour at half resolution: 8 x 8 blocks of luma and 4 x 4 of each colour,
    // 128 bytes each.
    constexpr qint64 kCoefficientsOf64 = (64 + 2 * 16) * 128;
    // 16384 x 16384 the same way: 2048 x 2048 blocks and twice 1024 x 1024.
    constexpr qint64 kCoefficientsOf16384 = (2048LL * 2048 + 2 * 1024 * 1024) * 128;
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize size;
        int bytesPerPixel;
        qint64 coefficientBytes;
    };
    const Case cases[] = {
        {"8-bit PNG", encodedImage(filledImage({16, 16}, Qt::red), "png"), {16, 16}, 4, 0},
        {"16-bit PNG", encodedImage(filledImage({16, 16}, Qt::red, QImage::Format_RGBX64), "png"), {16, 16}, 8, 0},
        {"baseline JPEG", encodedImage(filledImage({64, 64}, Qt::red), "jpeg"), {64, 64}, 4, 0},
        {"grey baseline JPEG",
         encodedImage(filledImage({64, 64}, Qt::red, QImage::Format_Grayscale8), "jpeg"),
         {64, 64},
         4,
         0},
        {"progressive JPEG",
         encodedImage(filledImage({64, 64}, Qt::red), "jpeg", true),
         {64, 64},
         4,
         kCoefficientsOf64},
        {"baseline JPEG scanned a component at a time",
         jpegScanByScanClaiming({64, 64}),
         {64, 64},
         4,
         kCoefficientsOf64},
        {"progressive JPEG claiming 16384 x 16384",
         jpegClaiming({16384, 16384}, true),
         {16384, 16384},
         4,
         kCoefficientsOf16384},
        // The colour components' scans cannot be found in a file cut after its frame header.
        {"colour JPEG cut before its first scan",
         jpegClaiming({64, 64}, false)
             .left(jpegSegment(jpegClaiming({64, 64}, false), [](quint8 marker) { return marker == 0xDA; })),
         {64, 64},
         4,
         kCoefficientsOf64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const std::optional<plat::ImageHeader> header = plat::readImageHeader(buffer);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->size, c.size);
        EXPECT_EQ(header->bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(header->coefficientBytes, c.coefficientBytes);
        EXPECT_EQ(header->decodeBytes(), header->pixels() * c.bytesPerPixel + c.coefficientBytes);
    }
}

// The files an attacker reports: each is refused before a decoder allocates for what it claims.
TEST_F(ImageFileTest, RefusesFilesThatClaimMoreThanTheyHold) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"a text chunk claiming 2 GiB", pngClaimingHugeText(), "The PNG chunk tEXt claims 2147483632 bytes"},
        {"image data claiming more than the file has", pngWith(pngChunk("IDAT", QByteArray(40, 'x'), 4000)),
         "The PNG chunk IDAT claims 4000 bytes"},
        {"metadata over the limit", pngWith(pngChunk("prVt", QByteArray(plat::kMaxPngAncillaryBytes + 1, 'p'))),
         "The PNG metadata takes more than"},
        {"a progressive JPEG claiming 16384 x 16384", jpegClaiming({16384, 16384}, true),
         "Image of 16384 x 16384 pixels is over the limit of 67108864 pixels"},
        {"a baseline JPEG claiming 16384 x 16384", jpegClaiming({16384, 16384}, false),
         "Image of 16384 x 16384 pixels is over the limit"},
        {"a progressive JPEG claiming 8192 x 8192", jpegClaiming({8192, 8192}, true),
         "Decoding the image of 8192 x 8192 pixels takes 469762048 bytes, over the limit of 268435456 bytes"},
        {"a JPEG scanned a component at a time, claiming 8192 x 8192", jpegScanByScanClaiming({8192, 8192}),
         "Decoding the image of 8192 x 8192 pixels takes 469762048 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = write(QStringLiteral("hostile"), c.bytes);
        for (const QSize maxSize : {QSize(), QSize(230, 230)}) {
            QString error;
            EXPECT_TRUE(plat::loadImageFile(file, maxSize, &error).isNull());
            EXPECT_TRUE(error.startsWith(QLatin1String(c.reason))) << error.toStdString();
        }
    }
}

// Text is never read, so compressed text that would inflate a thousandfold costs nothing.
TEST_F(ImageFileTest, PngTextIsLeftOut) {
    const QByteArray inflatesTo4MB = qCompress(QByteArray(4'000'000, 'a'), 9).mid(4);
    QByteArray texts = pngChunk("tEXt", QByteArray("Title\0plain", 11));
    for (int i = 0; i < 3; ++i) {
        texts += pngChunk("zTXt", QByteArray("Comment\0\0", 9) + inflatesTo4MB);
    }
    QString error;
    const QImage image = plat::loadImageFile(write(QStringLiteral("texts.png"), pngWith(texts)), &error);
    ASSERT_FALSE(image.isNull()) << error.toStdString();
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_TRUE(image.textKeys().isEmpty());
}

// A smaller copy of a picture that records the whole picture's size (a movie's thumbnail) loads
// as large in points as the whole, when the loader is asked to take the record. A record that
// makes no sense for the copy's pixels, or one not asked for, leaves the file read as any other.
TEST_F(ImageFileTest, ARecordedWholeSizeIsTheSizeInPointsOnlyWhenAskedAndSensible) {
    const QImage copy = filledImage({744, 419}, Qt::blue);
    QImage recorded = copy;
    plat::recordWholeSize(recorded, {3840, 2160});
    // Chunks after IHDR, as Qt writes its text.
    const auto withChunks = [&](const QByteArray& chunks) {
        const QByteArray png = encodedImage(copy, "png");
        return png.left(8 + 25) + chunks + png.mid(8 + 25);
    };
    const auto record = [](const QByteArray& value, const QByteArray& type = "tEXt") {
        return pngChunk(type, QByteArray(plat::kPngWholeSizeKey) + '\0' + value);
    };
    QImage at144Dpi = recorded;
    at144Dpi.setDotsPerMeterX(qRound(144 / 0.0254));
    at144Dpi.setDotsPerMeterY(qRound(144 / 0.0254));
    struct Case {
        const char* name;
        QByteArray bytes;
        double points;         // the width when the record is asked for
        double ignored = 744;  // and when it is not
    };
    const Case cases[] = {
        {"written by recordWholeSize", encodedImage(recorded, "png"), 3840},
        {"at 144 dpi: the record decides", encodedImage(at144Dpi, "png"), 3840, 372},
        {"a PNG without a record", encodedImage(copy, "png"), 744},
        {"the copy's own size", withChunks(record("744x419")), 744},
        {"within a pixel of the aspect", withChunks(record("3839x2162")), 3839},
        {"zero", withChunks(record("0x0")), 744},
        {"negative", withChunks(record("-3840x-2160")), 744},
        {"above the largest side", withChunks(record("99999x56250")), 744},
        {"more digits than a side has", withChunks(record("0000003840x2160")), 744},
        {"overflowing 32 bits", withChunks(record("4294971136x2160")), 744},
        {"text", withChunks(record("wide")), 744},
        {"empty", withChunks(record("")), 744},
        {"a third side", withChunks(record("3840x2160x1")), 744},
        {"spaces", withChunks(record("3840 x 2160")), 744},
        {"a sign", withChunks(record("+3840x2160")), 744},
        {"another aspect", withChunks(record("3840x3840")), 744},
        {"a pixel off the aspect beyond rounding", withChunks(record("3840x2175")), 744},
        {"smaller than the copy", withChunks(record("372x210")), 744},
        {"two records", withChunks(record("3840x2160") + record("7680x4320")), 744},
        {"compressed",
         withChunks(pngChunk("zTXt", QByteArray(plat::kPngWholeSizeKey) + '\0' + '\0' + qCompress("3840x2160").mid(4))),
         744},
        {"padded beyond a record's length", withChunks(record("3840x2160" + QByteArray(40, ' '))), 744},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = write(QStringLiteral("thumbnail.png"), c.bytes);
        for (const QSize box : {QSize(), QSize(230, 230)}) {
            for (const plat::WholeSize taken : {plat::WholeSize::recorded, plat::WholeSize::ignored}) {
                QString error;
                const QImage image = plat::loadImageFile(file, box, taken, &error);
                ASSERT_FALSE(image.isNull()) << error.toStdString();
                EXPECT_EQ(image.size(), box.isValid() ? QSize(230, 129) : QSize(744, 419));
                const double points = taken == plat::WholeSize::recorded ? c.points : c.ignored;
                EXPECT_DOUBLE_EQ(image.deviceIndependentSize().width(), points);
                EXPECT_GE(image.deviceIndependentSize().width(), points);
            }
        }
    }
    // What the loader would not take is not recorded.
    for (const QSize whole : {QSize(372, 210), QSize(3840, 3840), QSize(0, 0), QSize(70000, 39375)}) {
        QImage image = copy;
        plat::recordWholeSize(image, whole);
        EXPECT_TRUE(image.text(QString::fromLatin1(plat::kPngWholeSizeKey)).isEmpty()) << whole.width();
    }
}

// A scaled load fits the box, never grows, and keeps the picture's size in points; a JPEG is
// scaled while it is decoded, so one claiming 8192 x 8192 (256 MiB whole) comes out small.
TEST_F(ImageFileTest, ScaledLoadsFitTheBoxAndKeepTheSizeInPoints) {
    const auto atDpi = [](QImage image, double dpi) {
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        return image;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize box;
        QSize pixels;
        QSizeF points;
    };
    const QImage picture = filledImage({400, 300}, Qt::blue);
    const Case cases[] = {
        {"PNG", encodedImage(picture, "png"), {100, 100}, {100, 75}, {400, 300}},
        {"PNG at 144 dpi", encodedImage(atDpi(picture, 144), "png"), {100, 100}, {100, 75}, {200, 150}},
        {"JPEG at 144 dpi", encodedImage(atDpi(picture, 144), "jpeg"), {100, 100}, {100, 75}, {200, 150}},
        {"a box of another shape", encodedImage(picture, "png"), {200, 50}, {66, 50}, {400, 303}},
        {"smaller than the box", encodedImage(picture, "png"), {500, 500}, {400, 300}, {400, 300}},
        {"a JPEG claiming 8192 x 8192", jpegClaiming({8192, 8192}, false), {230, 230}, {230, 230}, {8192, 8192}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QImage image = plat::loadImageFile(write(QStringLiteral("picture"), c.bytes), c.box, &error);
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        EXPECT_EQ(image.size(), c.pixels);
        // The width never a rounding short: snippets cut it to whole points.
        EXPECT_DOUBLE_EQ(image.deviceIndependentSize().width(), c.points.width());
        EXPECT_GE(image.deviceIndependentSize().width(), c.points.width());
        EXPECT_NEAR(image.deviceIndependentSize().height(), c.points.height(), 0.01 * c.points.height());
    }
}

// A truncated image is read to its end once: the decoder's requests past the end are answered
// without asking the file again (a JPEG's missing rows could each ask once more).
TEST_F(ImageFileTest, ATruncatedImageIsReadToItsEndOnce) {
    // The file as the program reads it, with the reads that find nothing more counted.
    class CountingFile : public QFile {
    public:
        using QFile::QFile;
        int readsAtTheEnd = 0;

    protected:
        qint64 readData(char* data, qint64 maxSize) override {
            const qint64 count = QFile::readData(data, maxSize);
            if (count == 0) ++readsAtTheEnd;
            return count;
        }
    };
    const QByteArray jpeg = jpegClaiming({64, 16384}, false);
    const QByteArray png = encodedImage(filledImage({64, 64}, Qt::red), "png");
    for (const auto& [name, bytes, type] : {std::tuple{"JPEG", jpeg.left(jpeg.size() - 2), plat::ImageType::jpeg},
                                            std::tuple{"PNG", png.left(png.size() / 2), plat::ImageType::png}}) {
        SCOPED_TRACE(name);
        CountingFile device(write(QStringLiteral("truncated"), bytes));
        ASSERT_TRUE(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        plat::decodeImage(device, type);
        EXPECT_LE(device.readsAtTheEnd, 1);
    }
}

// A device that holds the decoder inside its first read past the header until released.
class HeldDevice : public QBuffer {
public:
    explicit HeldDevice(QByteArray bytes) : bytes_(std::move(bytes)) { setBuffer(&bytes_); }
    qint64 heldAt = 0;
    std::atomic<bool> holding = false;
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        releasedChanged_.notify_all();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (pos() >= heldAt) {
            holding = true;
            std::unique_lock lock(mutex_);
            releasedChanged_.wait(lock, [this] { return released_; });
        }
        return QBuffer::readData(data, maxSize);
    }

private:
    QByteArray bytes_;
    std::mutex mutex_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
};

// Decodes in one process share the decode limit: one that would take the total over it waits.
TEST_F(ImageFileTest, DecodesAtOnceShareTheLimit) {
    // Claims 8192 x 8192: alone it takes the whole limit.
    const QByteArray large = jpegClaiming({8192, 8192}, false);
    HeldDevice held(large);
    held.heldAt = jpegSegment(large, [](quint8 marker) { return marker == 0xDA; }) + 14;
    ASSERT_TRUE(held.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    std::atomic<bool> largeDone = false;
    std::thread first([&] {
        plat::decodeImage(held, plat::ImageType::jpeg, {false, QSize(64, 64)});
        largeDone = true;
    });
    ASSERT_TRUE(waitUntil([&] { return held.holding.load(); }));

    QByteArray small = encodedImage(filledImage({16, 16}, Qt::red), "png");
    std::atomic<bool> smallDone = false;
    QImage smallImage;
    std::thread second([&] {
        QBuffer buffer(&small);
        buffer.open(QIODevice::ReadOnly);
        smallImage = plat::decodeImage(buffer, plat::ImageType::png);
        smallDone = true;
    });
    EXPECT_TRUE(expectNothingWithin([&] { return smallDone.load(); }));
    held.release();
    first.join();
    second.join();
    EXPECT_TRUE(largeDone);
    EXPECT_EQ(smallImage.size(), QSize(16, 16));
}

}  // namespace
