// Every picture conversion the programs make, at widths where swscale's vector code writes past
// the end of a line exactly as long as the picture and at others: nothing outside the target's
// memory is written, nothing past a source's padding is read, and the picture comes out right.

#include "platform/media/PictureScaler.h"

#include "MovieFixture.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/SampleBuffer.h"
#include "tests/support/GuardPage.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using plat::RowSpan;
using plat::VideoPayload;
using plat::libav::FramePtr;
using plat::libav::PictureBuffer;
using plat::libav::PictureLayout;
using plat::libav::PictureScaler;
using plat::libav::SourcePicture;

// The picture: four quadrants of their own colour, so that a line cut short, a shifted plane or
// a wrong stride shows at a corner.
const QColor kTopLeft(220, 40, 40);
const QColor kTopRight(40, 40, 220);
const QColor kBottomLeft(40, 200, 40);
const QColor kBottomRight(230, 230, 230);

struct Conversion {
    const char* name;
    AVPixelFormat source;
    AVPixelFormat target;
    int numerator;  // the target's sides as a fraction of the source's
    int denominator;
    int flags;
    bool fullRangeSource;  // JPEG's YUV, as a camera's Motion-JPEG decodes
};

// The conversions of the movie reader, the camera and the screen grabber, and swscale's own of a
// screen frame into the encoder's format (what FrameScalerTest holds the writer's conversion to).
const Conversion kConversions[] = {
    {"movie frame, full size", AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 1, 1, SWS_BILINEAR, false},
    {"movie frame, fitted", AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 1, 3, SWS_BILINEAR, false},
    {"camera YUYV", AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB32, 1, 1, SWS_BILINEAR, false},
    {"camera YUYV, scaled down", AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB32, 2, 3, SWS_BILINEAR, false},
    {"camera Motion-JPEG 4:2:2", AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGB32, 1, 1, SWS_BILINEAR, true},
    {"camera Motion-JPEG 4:2:0", AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB32, 1, 1, SWS_BILINEAR, true},
    {"scaled screen frame", AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR0, 2, 3, SWS_BICUBIC, false},
    {"screen frame for the encoder", AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV420P, 1, 1, SWS_BICUBIC, false},
};

const int kHeights[] = {300, 33};

// Every width of the table at each height, and whole screens.
std::vector<QSize> pictureSizes() {
    std::vector<QSize> sizes;
    for (const int width : tarvo::test::kPictureWidths) {
        for (const int height : kHeights) sizes.emplace_back(width, height);
    }
    sizes.insert(sizes.end(), std::begin(tarvo::test::kScreenSizes), std::end(tarvo::test::kScreenSizes));
    return sizes;
}

// A picture converted by swscale into libav's own frame (room to spare after every line); null on
// failure. With a conversion, as that conversion makes it; else with swscale's defaults.
FramePtr converted(const SourcePicture& source, int width, int height, AVPixelFormat format,
                   const std::optional<Conversion>& conversion = std::nullopt) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    const plat::libav::SwsPtr context(sws_getContext(source.width, source.height, source.format, width, height, format,
                                                     conversion ? conversion->flags : SWS_BILINEAR, nullptr, nullptr,
                                                     nullptr));
    if (!context) return nullptr;
    if (conversion && conversion->fullRangeSource) {
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(context.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    sws_scale(context.get(), source.planes, source.strides, 0, source.height, frame->data, frame->linesize);
    return frame;
}

// The bytes of a picture of `shape`'s format and size, without what lies past each line's end.
std::vector<std::uint8_t> visibleBytes(const std::uint8_t* const* planes, const int* strides, const AVFrame& shape) {
    const auto format = AVPixelFormat(shape.format);
    std::array<int, 4> lineBytes{};
    av_image_fill_linesizes(lineBytes.data(), format, shape.width);
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
    std::vector<std::uint8_t> bytes;
    for (std::size_t plane = 0; plane < lineBytes.size() && lineBytes[plane] > 0; ++plane) {
        const int rows =
            plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(shape.height, description->log2_chroma_h) : shape.height;
        for (int row = 0; row < rows; ++row) {
            const std::uint8_t* line = planes[plane] + std::ptrdiff_t(row) * strides[plane];
            bytes.insert(bytes.end(), line, line + lineBytes[plane]);
        }
    }
    return bytes;
}

// A source as our own pictures are (a screen frame, a camera's YUYV copy): lines exactly as long
// as the picture, VideoPayload::kPaddingBytes after the last, and then no readable memory.
struct TightSource {
    explicit TightSource(const AVFrame& picture)
        : memory(
              std::size_t(av_image_get_buffer_size(AVPixelFormat(picture.format), picture.width, picture.height, 1)) +
              VideoPayload::kPaddingBytes) {
        const auto format = AVPixelFormat(picture.format);
        av_image_fill_linesizes(strides.data(), format, picture.width);
        av_image_fill_pointers(planes.data(), format, picture.height, memory.data(), strides.data());
        av_image_copy(planes.data(), strides.data(), const_cast<const std::uint8_t**>(picture.data), picture.linesize,
                      format, picture.width, picture.height);
    }
    SourcePicture view(const AVFrame& picture) const {
        return {const_cast<const std::uint8_t* const*>(planes.data()), strides.data(), picture.width, picture.height,
                AVPixelFormat(picture.format)};
    }

    tarvo::test::BytesBeforeGuardPage memory;
    std::array<std::uint8_t*, 4> planes{};
    std::array<int, 4> strides{};
};

// Memory laid out for the target, with guard bytes before and after it.
class GuardedTarget {
public:
    static constexpr std::size_t kGuardBytes = 256;
    static constexpr std::uint8_t kGuard = 0xA5;

    GuardedTarget(AVPixelFormat format, int width, int height) {
        const std::optional<PictureLayout> layout = PictureLayout::of(format, width, height);
        if (!layout) return;
        bytes_.assign(layout->bytes + 2 * kGuardBytes + PictureLayout::kAlignment, kGuard);
        // Aligned as production memory is, so that swscale takes the same vector code.
        auto address = reinterpret_cast<std::uintptr_t>(bytes_.data() + kGuardBytes);
        address = (address + PictureLayout::kAlignment - 1) / PictureLayout::kAlignment * PictureLayout::kAlignment;
        start_ = reinterpret_cast<std::uint8_t*>(address);
        // Not owned: the vector keeps the memory.
        buffer_ = PictureBuffer{format, width, height, *layout,
                                std::shared_ptr<std::uint8_t>(std::shared_ptr<void>(), start_)};
    }
    const PictureBuffer& buffer() const { return buffer_; }
    // How far past the target's end (positive) or before its start (negative) bytes were
    // written; 0 when the guards are untouched.
    long writtenBeyond() const {
        for (const std::uint8_t* byte = bytes_.data(); byte < start_; ++byte) {
            if (*byte != kGuard) return -long(start_ - byte);
        }
        const std::uint8_t* end = start_ + buffer_.layout.bytes;
        for (const std::uint8_t* byte = bytes_.data() + bytes_.size(); byte > end; --byte) {
            if (byte[-1] != kGuard) return long(byte - end);
        }
        return 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint8_t* start_ = nullptr;
    PictureBuffer buffer_;
};

bool near(QColor actual, QColor expected) {
    constexpr int kTolerance = 48;  // YUV's rounding and the filters' blending near the quadrants' edges
    return std::abs(actual.red() - expected.red()) <= kTolerance &&
           std::abs(actual.green() - expected.green()) <= kTolerance &&
           std::abs(actual.blue() - expected.blue()) <= kTolerance;
}

TEST(PictureScalerTest, WritesOnlyItsTargetReadsOnlyThePaddedSourceAndKeepsThePicture) {
    for (const Conversion& conversion : kConversions) {
        PictureScaler scaler(conversion.flags);
        if (conversion.fullRangeSource) scaler.setColourDetails(SWS_CS_ITU601, true, SWS_CS_ITU601, true);
        for (const QSize size : pictureSizes()) {
            const int width = size.width();
            const int height = size.height();
            SCOPED_TRACE(std::string(conversion.name) + ", " + std::to_string(width) + " x " + std::to_string(height));
            QImage quadrants(width, height, QImage::Format_RGBA8888);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const bool right = x >= width / 2;
                    const bool bottom = y >= height / 2;
                    quadrants.setPixelColor(
                        x, y, bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft));
                }
            }
            const std::uint8_t* rgbaPlanes[4] = {quadrants.constBits(), nullptr, nullptr, nullptr};
            const int rgbaStrides[4] = {int(quadrants.bytesPerLine()), 0, 0, 0};
            Conversion fromRgba = conversion;
            fromRgba.flags = SWS_BILINEAR;
            const FramePtr picture = converted({rgbaPlanes, rgbaStrides, width, height, AV_PIX_FMT_RGBA}, width, height,
                                               conversion.source, fromRgba);
            ASSERT_TRUE(picture);
            const TightSource source(*picture);

            const int targetWidth = std::max(1, width * conversion.numerator / conversion.denominator);
            const int targetHeight = std::max(1, height * conversion.numerator / conversion.denominator);
            const GuardedTarget target(conversion.target, targetWidth, targetHeight);
            ASSERT_TRUE(scaler.scale(source.view(*picture), target.buffer()));
            EXPECT_EQ(target.writtenBeyond(), 0);

            // The picture is the one swscale makes in libav's own roomy frame, byte for byte.
            const PictureBuffer& written = target.buffer();
            std::array<const std::uint8_t*, 4> planes{};
            for (std::size_t plane = 0; plane < planes.size(); ++plane) {
                if (written.layout.strides[plane] > 0) planes[plane] = written.plane(int(plane));
            }
            const FramePtr reference =
                converted(source.view(*picture), targetWidth, targetHeight, conversion.target, conversion);
            ASSERT_TRUE(reference);
            EXPECT_TRUE(visibleBytes(planes.data(), written.layout.strides.data(), *reference) ==
                        visibleBytes(reference->data, reference->linesize, *reference));

            // And it is the picture: each quadrant's colour inside it.
            if (targetWidth < 8 || targetHeight < 8) continue;
            const FramePtr rgba =
                converted({planes.data(), written.layout.strides.data(), targetWidth, targetHeight, conversion.target},
                          targetWidth, targetHeight, AV_PIX_FMT_RGBA);
            ASSERT_TRUE(rgba);
            const auto colourAt = [&rgba](int x, int y) {
                const std::uint8_t* pixel = rgba->data[0] + std::ptrdiff_t(y) * rgba->linesize[0] + x * 4;
                return QColor(pixel[0], pixel[1], pixel[2]);
            };
            const int left = targetWidth / 4;
            const int right = targetWidth * 3 / 4;
            const int top = targetHeight / 4;
            const int bottom = targetHeight * 3 / 4;
            EXPECT_TRUE(near(colourAt(left, top), kTopLeft)) << colourAt(left, top).name().toStdString();
            EXPECT_TRUE(near(colourAt(right, top), kTopRight)) << colourAt(right, top).name().toStdString();
            EXPECT_TRUE(near(colourAt(left, bottom), kBottomLeft)) << colourAt(left, bottom).name().toStdString();
            EXPECT_TRUE(near(colourAt(right, bottom), kBottomRight)) << colourAt(right, bottom).name().toStdString();
        }
    }
}

// libswscale 6 writes the brightness rows of a slice of a 4:2:0 picture at half the slice's start:
// only the whole of such a target is converted.
TEST(PictureScalerTest, APartOfA420TargetIsRefused) {
    constexpr int kSide = 64;
    std::vector<std::uint8_t> pixels(std::size_t(kSide) * kSide * 4 + VideoPayload::kPaddingBytes, 128);
    const std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {kSide * 4, 0, 0, 0};
    const SourcePicture source{planes, strides, kSide, kSide, AV_PIX_FMT_BGR0};
    const std::optional<PictureBuffer> target = PictureBuffer::allocate(AV_PIX_FMT_YUV420P, kSide, kSide);
    ASSERT_TRUE(target);
    PictureScaler scaler(SWS_BICUBIC);
    EXPECT_FALSE(scaler.scaleRows(source, *target, {RowSpan{20, 10}}));
    EXPECT_TRUE(scaler.scaleRows(source, *target, {RowSpan{0, kSide}}));
}

// A screen frame that changed in a band of rows, scaled as the grabber scales a 2560 × 1440 screen
// to 1920 × 1080 (and other widths at that ratio): converting only the rows the band reaches
// leaves the picture the whole conversion makes, byte for byte, and those rows are a few more
// than the band's own at the smaller scale, never the whole picture.
TEST(PictureScalerTest, ScalingTheRowsAChangeReachesEqualsScalingAll) {
    constexpr int kSourceHeight = 1440;
    constexpr int kTargetHeight = 1080;
    const RowSpan kBands[] = {{0, 1}, {0, 48}, {700, 1}, {613, 97}, {1392, 48}, {1439, 1}};
    std::mt19937 random(35);
    const auto noise = [&random](std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(random());
    };
    const Conversion scaling = kConversions[6];
    ASSERT_STREQ(scaling.name, "scaled screen frame");
    for (const int width : tarvo::test::kPictureWidths) {
        const int targetWidth = std::max(1, width * 3 / 4);
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(kSourceHeight));
        // Tight lines and the padding our pictures carry, then nothing readable.
        const int stride = width * 4;
        const std::size_t pictureBytes = std::size_t(stride) * kSourceHeight;
        tarvo::test::BytesBeforeGuardPage memory(pictureBytes + VideoPayload::kPaddingBytes);
        noise(memory.data(), pictureBytes);
        const std::uint8_t* planes[4] = {memory.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {stride, 0, 0, 0};
        const SourcePicture source{planes, strides, width, kSourceHeight, AV_PIX_FMT_BGR0};

        PictureScaler scaler(scaling.flags);
        const GuardedTarget target(AV_PIX_FMT_BGR0, targetWidth, kTargetHeight);
        ASSERT_TRUE(scaler.scale(source, target.buffer()));
        std::array<const std::uint8_t*, 4> targetPlanes{target.buffer().plane(0)};
        FramePtr before = converted(source, targetWidth, kTargetHeight, AV_PIX_FMT_BGR0, scaling);
        ASSERT_TRUE(before);
        for (const RowSpan band : kBands) {
            SCOPED_TRACE("rows " + std::to_string(band.top) + " to " + std::to_string(band.end() - 1));
            noise(memory.data() + std::size_t(band.top) * stride, std::size_t(band.count) * stride);
            const std::vector<RowSpan> rows = scaler.targetRowsReached(source, target.buffer(), {band});
            ASSERT_TRUE(scaler.scaleRows(source, target.buffer(), rows));
            EXPECT_EQ(target.writtenBeyond(), 0);
            FramePtr after = converted(source, targetWidth, kTargetHeight, AV_PIX_FMT_BGR0, scaling);
            ASSERT_TRUE(after);
            EXPECT_TRUE(visibleBytes(targetPlanes.data(), target.buffer().layout.strides.data(), *after) ==
                        visibleBytes(after->data, after->linesize, *after));

            // Every row whose picture changed is among the rows named; they lie around the band's
            // place in the target, as far as the bicubic filter reaches (two target rows) and a
            // few for rounding.
            ASSERT_FALSE(rows.empty());
            for (int row = 0; row < kTargetHeight; ++row) {
                const std::size_t rowBytes = std::size_t(targetWidth) * 4;
                const bool differs =
                    std::memcmp(before->data[0] + std::ptrdiff_t(row) * before->linesize[0],
                                after->data[0] + std::ptrdiff_t(row) * after->linesize[0], rowBytes) != 0;
                const bool named = std::any_of(rows.begin(), rows.end(), [row](const RowSpan& span) {
                    return row >= span.top && row < span.end();
                });
                if (differs) {
                    EXPECT_TRUE(named) << "row " << row;
                }
            }
            constexpr int kLeeway = 6;
            EXPECT_GE(rows.front().top, band.top * kTargetHeight / kSourceHeight - kLeeway);
            EXPECT_LE(rows.back().end(), band.end() * kTargetHeight / kSourceHeight + kLeeway);
            before = std::move(after);
        }
    }
}

// An image over the scaler's memory holds it: it outlives the scaler, and later conversions
// write into memory of their own.
TEST(PictureScalerTest, AnImageKeepsItsMemory) {
    const auto grey = [](std::uint8_t level) {
        return std::vector<std::uint8_t>(std::size_t(602) * 3 * 4 + VideoPayload::kPaddingBytes, level);
    };
    const int strides[4] = {602 * 4, 0, 0, 0};
    QImage first;
    QImage second;
    {
        PictureScaler scaler;
        const std::vector<std::uint8_t> dark = grey(0x20);
        const std::uint8_t* planes[4] = {dark.data(), nullptr, nullptr, nullptr};
        first = scaler.scaleToImage({planes, strides, 602, 3, AV_PIX_FMT_BGR0}, QSize(602, 3), QImage::Format_RGB32);
        const std::vector<std::uint8_t> light = grey(0xe0);
        planes[0] = light.data();
        second = scaler.scaleToImage({planes, strides, 602, 3, AV_PIX_FMT_BGR0}, QSize(602, 3), QImage::Format_RGB32);
    }
    ASSERT_EQ(first.size(), QSize(602, 3));
    for (const QPoint corner : {QPoint(0, 0), QPoint(601, 2)}) {
        EXPECT_EQ(first.pixel(corner), qRgb(0x20, 0x20, 0x20));
        EXPECT_EQ(second.pixel(corner), qRgb(0xe0, 0xe0, 0xe0));
    }
    EXPECT_TRUE(PictureScaler()
                    .scaleToImage({nullptr, nullptr, 602, 3, AV_PIX_FMT_BGR0}, QSize(602, 3), QImage::Format_RGB32)
                    .isNull());
}

}  // namespace
