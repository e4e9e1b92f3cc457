// Camera pictures into images (YUYV and Motion-JPEG, scaled down), the format and error choices of
// the V4L2 capture, impostors refused before anything is mapped, and, where this machine has a
// camera, a real picture from it.

#include "platform/camera/CameraCapture.h"
#include "platform/camera/CameraFrameConverter.h"
#include "tests/support/GuardPage.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <linux/videodev2.h>
#include <sys/stat.h>

namespace {

using plat::camera::CameraError;
using plat::camera::CameraFrameConverter;
using plat::camera::V4l2CameraSource;

bool near(const QColor& actual, const QColor& expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance && actual.alpha() == 255;
}

// A YUYV picture, each line padded to `bytesPerLine`: the left half one colour, the right another
// (Y, U, V in limited range).
std::vector<std::uint8_t> yuyvPicture(int width, int height, int bytesPerLine) {
    std::vector<std::uint8_t> bytes(std::size_t(bytesPerLine) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            const bool left = x < width / 2;
            // Red (82, 90, 240) on the left, blue (41, 240, 110) on the right.
            const std::uint8_t luma = left ? 82 : 41, u = left ? 90 : 240, v = left ? 240 : 110;
            std::uint8_t* pair = bytes.data() + std::size_t(y) * bytesPerLine + std::size_t(x) * 2;
            pair[0] = luma;
            pair[1] = u;
            pair[2] = luma;
            pair[3] = v;
        }
    }
    return bytes;
}

TEST(CameraFrameConverterTest, YuyvPicturesBecomeOpaqueImagesOfTheirColours) {
    QString error;
    auto converter = CameraFrameConverter::make(CameraFrameConverter::kYuyv, QSize(64, 32), 160, 0, &error);
    ASSERT_TRUE(converter) << error.toStdString();
    const auto picture = yuyvPicture(64, 32, 160);
    const QImage image = converter->convert(picture.data(), picture.size());
    ASSERT_EQ(image.size(), QSize(64, 32));
    EXPECT_TRUE(near(image.pixelColor(8, 16), QColor(255, 0, 0), 12)) << image.pixelColor(8, 16).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(56, 16), QColor(0, 0, 255), 12)) << image.pixelColor(56, 16).name().toStdString();
    // A short picture (a driver that filled less than a frame) is dropped, not read past its end.
    EXPECT_TRUE(converter->convert(picture.data(), picture.size() - 1).isNull());
    EXPECT_TRUE(converter->convert(nullptr, 0).isNull());
}

TEST(CameraFrameConverterTest, MotionJpegPicturesAreDecodedAndBrokenOnesDropped) {
    QImage source(320, 180, QImage::Format_RGB32);
    source.fill(QColor(0x30, 0x50, 0xd0));
    QPainter(&source).fillRect(0, 0, 160, 180, QColor(0xd0, 0x30, 0x30));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(source.save(&buffer, "JPG", 95));

    QString error;
    auto converter = CameraFrameConverter::make(CameraFrameConverter::kMotionJpeg, QSize(320, 180), 0, 90, &error);
    ASSERT_TRUE(converter) << error.toStdString();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
    const QImage image = converter->convert(bytes, std::size_t(jpeg.size()));
    // Scaled down to a shorter side of 90, even sides.
    ASSERT_EQ(image.size(), QSize(160, 90));
    EXPECT_TRUE(near(image.pixelColor(20, 45), QColor(0xd0, 0x30, 0x30), 16));
    EXPECT_TRUE(near(image.pixelColor(140, 45), QColor(0x30, 0x50, 0xd0), 16));

    const QByteArray broken = jpeg.left(40) + QByteArray(200, '\x55');
    EXPECT_TRUE(
        converter->convert(reinterpret_cast<const std::uint8_t*>(broken.constData()), std::size_t(broken.size()))
            .isNull());
    // The decoder goes on with the next good picture.
    EXPECT_FALSE(converter->convert(bytes, std::size_t(jpeg.size())).isNull());
}

// Widths at which swscale's vector code writes past a line exactly as long as the picture (520,
// 600, 602, 618, 650, 1000 in 4:2:x to RGB) or, given such lines, leaves the last pixels of a line
// unconverted (518, 598, 1366), and cameras' own.
const int kCameraWidths[] = {2, 16, 424, 518, 520, 598, 600, 602, 618, 640, 650, 1000, 1280, 1366, 1920, 4094};

// A driver's YUYV buffer may end where its mapping does: a picture right before memory that
// cannot be read is converted without reading past it, whole and right to its last column,
// unscaled and scaled down.
TEST(CameraFrameConverterTest, YuyvPicturesOfAnyWidthAtTheEndOfTheirBuffer) {
    for (const int width : kCameraWidths) {
        for (const int height : {300, 33}) {
            for (const int shortSideLimit : {0, 24}) {
                SCOPED_TRACE(testing::PrintToString(std::vector{width, height, shortSideLimit}));
                const std::vector<std::uint8_t> picture = yuyvPicture(width, height, width * 2);
                const tarvo::test::BytesBeforeGuardPage buffer(picture.size());
                std::copy(picture.begin(), picture.end(), buffer.data());
                QString error;
                auto converter = CameraFrameConverter::make(CameraFrameConverter::kYuyv, QSize(width, height),
                                                            width * 2, shortSideLimit, &error);
                ASSERT_TRUE(converter) << error.toStdString();
                const QImage image = converter->convert(buffer.data(), buffer.size());
                const QSize size = CameraFrameConverter::outputSize(QSize(width, height), shortSideLimit);
                ASSERT_EQ(image.size(), size);
                if (width < 16) continue;  // a colour sample spans both halves
                const int last = size.width() - 1;
                for (const int y : {0, size.height() - 1}) {
                    EXPECT_TRUE(near(image.pixelColor(0, y), QColor(255, 0, 0), 24))
                        << image.pixelColor(0, y).name().toStdString();
                    EXPECT_TRUE(near(image.pixelColor(last, y), QColor(0, 0, 255), 24))
                        << image.pixelColor(last, y).name().toStdString();
                }
            }
        }
    }
}

// Decoded Motion-JPEG pictures small enough to show unscaled are converted whole, to the last
// column, at every width.
TEST(CameraFrameConverterTest, MotionJpegPicturesOfAnyWidthComeOutWhole) {
    for (const int width : kCameraWidths) {
        SCOPED_TRACE(width);
        constexpr int kHeight = 240;
        QImage source(width, kHeight, QImage::Format_RGB32);
        source.fill(QColor(0x30, 0x50, 0xd0));
        QPainter(&source).fillRect(0, 0, width / 2, kHeight, QColor(0xd0, 0x30, 0x30));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(source.save(&buffer, "JPG", 95));
        QString error;
        auto converter =
            CameraFrameConverter::make(CameraFrameConverter::kMotionJpeg, QSize(width, kHeight), 0, 480, &error);
        ASSERT_TRUE(converter) << error.toStdString();
        const QImage image =
            converter->convert(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), std::size_t(jpeg.size()));
        ASSERT_EQ(image.size(), QSize(width, kHeight));
        if (width < 16) continue;
        for (const int y : {0, kHeight - 1}) {
            EXPECT_TRUE(near(image.pixelColor(0, y), QColor(0xd0, 0x30, 0x30), 24))
                << image.pixelColor(0, y).name().toStdString();
            EXPECT_TRUE(near(image.pixelColor(width - 1, y), QColor(0x30, 0x50, 0xd0), 24))
                << image.pixelColor(width - 1, y).name().toStdString();
        }
    }
}

TEST(CameraFrameConverterTest, RefusesFormatsAndSizesItCannotRead) {
    QString error;
    EXPECT_FALSE(CameraFrameConverter::make(V4L2_PIX_FMT_H264, QSize(640, 480), 0, 0, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(CameraFrameConverter::make(CameraFrameConverter::kYuyv, QSize(0, 480), 0, 0, &error));
    EXPECT_FALSE(CameraFrameConverter::make(CameraFrameConverter::kYuyv, QSize(640, 480), 1000, 0, &error))
        << "lines shorter than the picture";
    EXPECT_EQ(CameraFrameConverter::outputSize(QSize(1280, 720), 480), QSize(854, 480));
    EXPECT_EQ(CameraFrameConverter::outputSize(QSize(640, 480), 480), QSize(640, 480));
    EXPECT_EQ(CameraFrameConverter::outputSize(QSize(1280, 720), 0), QSize(1280, 720));
}

TEST(V4l2CameraSourceTest, AsksForMotionJpegElseYuyvAndNamesEachFailure) {
    using Formats = std::vector<std::uint32_t>;
    EXPECT_EQ(V4l2CameraSource::choosePixelFormat(Formats{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}),
              std::optional<std::uint32_t>(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(V4l2CameraSource::choosePixelFormat(Formats{V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV}),
              std::optional<std::uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(V4l2CameraSource::choosePixelFormat(Formats{V4L2_PIX_FMT_H264}), std::nullopt);

    const struct {
        int error;
        CameraError::Kind kind;
    } cases[] = {{ENODEV, CameraError::Kind::gone},        {ENOENT, CameraError::Kind::gone},
                 {EBUSY, CameraError::Kind::busy},         {EACCES, CameraError::Kind::noAccess},
                 {ENOTTY, CameraError::Kind::unsupported}, {EIO, CameraError::Kind::failed}};
    for (const auto& c : cases) {
        const CameraError error = V4l2CameraSource::errorFromErrno(c.error, QStringLiteral("Reading"));
        EXPECT_EQ(error.kind, c.kind) << c.error;
        EXPECT_TRUE(error.message.startsWith(QStringLiteral("Reading: "))) << error.message.toStdString();
    }
}

// Anything that is not a video node is refused before it is opened: a missing node, a file, a pipe
// (which would block an open for reading), another driver's device.
TEST(V4l2CameraSourceTest, StartsNothingButACameraNode) {
    QTemporaryDir folder;
    const QString pipe = folder.filePath(QStringLiteral("video0"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const struct {
        QString path;
        CameraError::Kind kind;
    } cases[] = {{folder.filePath(QStringLiteral("video9")), CameraError::Kind::gone},
                 {pipe, CameraError::Kind::unsupported},
                 {QStringLiteral("/dev/null"), CameraError::Kind::unsupported}};
    V4l2CameraSource source;
    for (const auto& c : cases) {
        bool called = false;
        auto result = source.start(
            {c.path, c.path, c.path}, [&](const QImage&) { called = true; },
            [&](const CameraError&) { called = true; });
        const auto* error = std::get_if<CameraError>(&result);
        ASSERT_NE(error, nullptr) << c.path.toStdString();
        EXPECT_EQ(error->kind, c.kind) << c.path.toStdString() << ": " << error->message.toStdString();
        EXPECT_FALSE(called);
    }
}

// Only where a camera is plugged in: its first picture arrives and stopping ends the deliveries.
TEST(V4l2CameraSourceTest, ARealCameraDeliversPictures) {
    V4l2CameraSource source;
    const auto device = source.defaultDevice();
    if (!device) GTEST_SKIP() << "no V4L2 camera on this machine";
    std::mutex mutex;
    std::condition_variable arrived;
    QImage first;
    auto result = source.start(*device,
                               [&](const QImage& frame) {
                                   const std::lock_guard lock(mutex);
                                   if (first.isNull()) first = frame;
                                   arrived.notify_all();
                               },
                               {});
    if (const auto* error = std::get_if<CameraError>(&result)) {
        if (error->kind == CameraError::Kind::busy) GTEST_SKIP() << "the camera is in use";
        FAIL() << error->message.toStdString();
    }
    {
        std::unique_lock lock(mutex);
        // A camera's first picture takes up to about a second (exposure settling).
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !first.isNull(); }));
    }
    EXPECT_LE(std::min(first.width(), first.height()), V4l2CameraSource::kDefaultShortSideLimit);
    std::get<std::unique_ptr<plat::camera::CameraStream>>(result).reset();
}

}  // namespace
