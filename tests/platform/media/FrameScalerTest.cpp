#include "platform/media/PictureScaler.h"
#include "platform/media/VideoEncoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using plat::RowSpan;
using plat::libav::FrameScaler;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 80;

// A source that the picture scales down, as a 2560×1440 screen recorded at 1920×1080.
constexpr int kLargeWidth = 128;
constexpr int kLargeHeight = 108;

std::vector<std::uint8_t> noise(std::mt19937& random, int width = kWidth, int height = kHeight) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
    return pixels;
}

// Blue across, green down, red along the diagonal: a picture without edges, where conversions
// that differ only in their filters agree.
std::vector<std::uint8_t> gradient(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            pixel[0] = static_cast<std::uint8_t>(255 * x / (width - 1));
            pixel[1] = static_cast<std::uint8_t>(255 * y / (height - 1));
            pixel[2] = static_cast<std::uint8_t>(255 * (x + y) / (width + height - 2));
        }
    }
    return pixels;
}

std::vector<std::uint8_t> planesOf(const AVFrame* frame) {
    std::vector<std::uint8_t> bytes;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? frame->width : (frame->width + 1) / 2;
        const int height = plane == 0 ? frame->height : (frame->height + 1) / 2;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
            bytes.insert(bytes.end(), row, row + width);
        }
    }
    return bytes;
}

AVFrame* convert(FrameScaler& scaler, const std::vector<std::uint8_t>& pixels,
                 const std::vector<RowSpan>* changedRows = nullptr, int width = kWidth) {
    const int height = static_cast<int>(pixels.size() / 4 / static_cast<std::size_t>(width));
    const std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {width * 4, 0, 0, 0};
    return changedRows ? scaler.scaleRows(planes, strides, width, height, AV_PIX_FMT_BGR0, *changedRows)
                       : scaler.scale(planes, strides, width, height, AV_PIX_FMT_BGR0);
}

// Converting only the changed rows into the last picture gives the whole conversion's bytes,
// wherever the rows lie (odd bounds, the edges, several spans), for a source of the picture's size
// and for larger ones it scales down (odd sides too), and leaves a picture the encoder still holds
// as it was.
TEST(FrameScalerTest, ConvertingTheChangedRowsEqualsConvertingAll) {
    struct Source {
        int width;
        int height;
    };
    for (const Source source :
         {Source{kWidth, kHeight}, Source{kLargeWidth, kLargeHeight}, Source{kLargeWidth + 1, kLargeHeight + 1}}) {
        const int last = source.height - 1;
        const std::vector<std::vector<RowSpan>> cases{
            {{0, 1}}, {{5, 3}}, {{17, 1}}, {{31, 2}}, {{last, 1}}, {{2, 4}, {40, 7}, {70, 10}}, {{0, source.height}},
            {}};
        std::mt19937 random(27);
        for (const auto& changed : cases) {
            SCOPED_TRACE(testing::PrintToString(source.width) + "×" + testing::PrintToString(source.height) + ", " +
                         testing::PrintToString(changed.size()) + " spans, first at " +
                         testing::PrintToString(changed.empty() ? -1 : changed.front().top));
            const std::vector<std::uint8_t> before = noise(random, source.width, source.height);
            std::vector<std::uint8_t> after = before;
            const std::vector<std::uint8_t> fresh = noise(random, source.width, source.height);
            const auto rowBytes = static_cast<std::size_t>(source.width) * 4;
            for (const RowSpan& span : changed) {
                const auto offset = static_cast<std::size_t>(span.top) * rowBytes;
                std::copy_n(fresh.begin() + offset, static_cast<std::size_t>(span.count) * rowBytes,
                            after.begin() + offset);
            }
            FrameScaler whole(kWidth, kHeight);
            const std::vector<std::uint8_t> expected = planesOf(convert(whole, after, nullptr, source.width));

            FrameScaler rows(kWidth, kHeight);
            AVFrame* first = convert(rows, before, nullptr, source.width);
            ASSERT_NE(first, nullptr);
            const std::vector<std::uint8_t> beforePlanes = planesOf(first);
            plat::libav::FramePtr held(av_frame_alloc());
            ASSERT_GE(av_frame_ref(held.get(), first), 0);  // as an encoder that keeps the picture

            AVFrame* second = convert(rows, after, &changed, source.width);
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(planesOf(second), expected);
            EXPECT_EQ(planesOf(held.get()), beforePlanes);
        }
    }
}

// Plain colours come out as BT.709 in limited range gives them, the values the movie's tags
// promise a player, in every sample: at the picture's size, and scaled down from odd sides, whose
// last row and column make colour samples of their own.
TEST(FrameScalerTest, ScreenColoursBecomeBt709LimitedRange) {
    struct Colour {
        const char* name;
        std::uint8_t blue, green, red;
        int luma, blueDifference, redDifference;
    };
    const Colour colours[] = {
        {"black", 0, 0, 0, 16, 128, 128},       {"white", 255, 255, 255, 235, 128, 128},
        {"grey", 128, 128, 128, 126, 128, 128}, {"red", 0, 0, 255, 63, 102, 240},
        {"green", 0, 255, 0, 173, 42, 26},      {"blue", 255, 0, 0, 32, 240, 118},
    };
    for (const auto& [width, height] : {std::pair{kWidth, kHeight}, std::pair{kLargeWidth + 1, kLargeHeight + 1}}) {
        for (const Colour& colour : colours) {
            SCOPED_TRACE(std::string(colour.name) + " from " + testing::PrintToString(width) + "×" +
                         testing::PrintToString(height));
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
            for (std::size_t pixel = 0; pixel < pixels.size(); pixel += 4) {
                pixels[pixel] = colour.blue;
                pixels[pixel + 1] = colour.green;
                pixels[pixel + 2] = colour.red;
            }
            FrameScaler scaler(kWidth, kHeight);
            const AVFrame* frame = convert(scaler, pixels, nullptr, width);
            ASSERT_NE(frame, nullptr);
            const int expected[] = {colour.luma, colour.blueDifference, colour.redDifference};
            for (int plane = 0; plane < 3; ++plane) {
                const int shift = plane == 0 ? 0 : 1;
                int samplesOff = 0;
                for (int y = 0; y < kHeight >> shift; ++y) {
                    for (int x = 0; x < kWidth >> shift; ++x) {
                        samplesOff += frame->data[plane][y * frame->linesize[plane] + x] != expected[plane];
                    }
                }
                EXPECT_EQ(samplesOff, 0) << "plane " << plane;
            }
        }
    }
}

// Whether the source is of the picture's size or scaled down, the picture is the one swscale makes
// with the same matrix, but for rounding and the colour filter: each plane in its place.
TEST(FrameScalerTest, ThePictureIsSwscalesButForRounding) {
    // (Not at odd sides: there swscale takes its last colour sample from the pixel past the line.)
    for (const auto& [width, height] : {std::pair{kWidth, kHeight}, std::pair{kLargeWidth, kLargeHeight}}) {
        SCOPED_TRACE(testing::PrintToString(width) + "×" + testing::PrintToString(height));
        const std::vector<std::uint8_t> pixels = gradient(width, height);
        const std::uint8_t* const planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {width * 4, 0, 0, 0};
        plat::libav::PictureScaler swscale(SWS_BICUBIC);
        swscale.setColourDetails(SWS_CS_DEFAULT, true, SWS_CS_ITU709, false);
        const std::optional<plat::libav::PictureBuffer> reference =
            swscale.scale(plat::libav::SourcePicture{planes, strides, width, height, AV_PIX_FMT_BGR0},
                          AV_PIX_FMT_YUV420P, kWidth, kHeight);
        ASSERT_TRUE(reference);
        FrameScaler scaler(kWidth, kHeight);
        const AVFrame* frame = convert(scaler, pixels, nullptr, width);
        ASSERT_NE(frame, nullptr);
        int largestDifference = 0;
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            for (int y = 0; y < kHeight >> shift; ++y) {
                for (int x = 0; x < kWidth >> shift; ++x) {
                    const int ours = frame->data[plane][y * frame->linesize[plane] + x];
                    const int theirs = reference->plane(plane)[y * reference->layout.strides[plane] + x];
                    largestDifference = std::max(largestDifference, std::abs(ours - theirs));
                }
            }
        }
        EXPECT_LE(largestDifference, 2);
    }
}

// Nothing to patch yet, or a source of another size: the whole picture is converted.
TEST(FrameScalerTest, RowsOfAnotherSourceAreConvertedWhole) {
    std::mt19937 random(7);
    const std::vector<std::uint8_t> pixels = noise(random);
    FrameScaler whole(kWidth, kHeight);
    const std::vector<std::uint8_t> expected = planesOf(convert(whole, pixels));
    FrameScaler rows(kWidth, kHeight);
    const std::vector<RowSpan> changed{{10, 2}};
    EXPECT_EQ(planesOf(convert(rows, pixels, &changed)), expected);

    const std::vector<std::uint8_t> small(static_cast<std::size_t>(kWidth) * (kHeight / 2) * 4, 200);
    const std::uint8_t* planes[4] = {small.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {kWidth * 4, 0, 0, 0};
    AVFrame* scaled = rows.scaleRows(planes, strides, kWidth, kHeight / 2, AV_PIX_FMT_BGR0, changed);
    ASSERT_NE(scaled, nullptr);
    FrameScaler reference(kWidth, kHeight);
    EXPECT_EQ(planesOf(scaled), planesOf(reference.scale(planes, strides, kWidth, kHeight / 2, AV_PIX_FMT_BGR0)));
}

}  // namespace
