#include "platform/media/VideoEncoding.h"

#include <gtest/gtest.h>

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

// Brings `scaler` to a picture of `pixels` converted whole by the route it takes for a source that
// changed in a few rows: a source of the picture's size is converted in one pass, a larger one at
// its own size first and then scaled.
AVFrame* convertWhole(FrameScaler& scaler, const std::vector<std::uint8_t>& pixels, int width) {
    AVFrame* frame = convert(scaler, pixels, nullptr, width);
    const std::vector<RowSpan> oneRow{{0, 1}};
    return frame && width != kWidth ? convert(scaler, pixels, &oneRow, width) : frame;
}

// Converting only the changed rows into the last picture gives the whole conversion's bytes,
// wherever the rows lie (odd bounds, the edges, several spans), for a source of the picture's size
// and for one it scales down, and leaves a picture the encoder still holds as it was.
TEST(FrameScalerTest, ConvertingTheChangedRowsEqualsConvertingAll) {
    struct Source {
        int width;
        int height;
    };
    // A larger source of an odd height is converted whole in one pass (its bands cannot be).
    for (const Source source :
         {Source{kWidth, kHeight}, Source{kLargeWidth, kLargeHeight}, Source{kLargeWidth, kLargeHeight + 1}}) {
        const int last = source.height - 1;
        std::vector<std::vector<RowSpan>> cases{
            {{0, 1}}, {{5, 3}}, {{17, 1}}, {{31, 2}}, {{last, 1}}, {{2, 4}, {40, 7}, {70, 10}}, {}};
        // A larger source that changed in most of its rows is converted whole in one pass.
        if (source.height == kHeight) cases.push_back({{0, source.height}});
        std::mt19937 random(27);
        for (const auto& changed : cases) {
            SCOPED_TRACE(testing::PrintToString(source.height) + " rows, " + testing::PrintToString(changed.size()) +
                         " spans, first at " + testing::PrintToString(changed.empty() ? -1 : changed.front().top));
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
            const std::vector<std::uint8_t> expected = planesOf(convertWhole(whole, after, source.width));

            FrameScaler rows(kWidth, kHeight);
            AVFrame* first = convertWhole(rows, before, source.width);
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

// A larger source converted at its own size and then scaled makes the picture the one pass makes,
// but for rounding: each plane in its place, scaled alike.
TEST(FrameScalerTest, ScalingThroughTheSourceSizeKeepsThePicture) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kLargeWidth) * kLargeHeight * 4);
    for (int y = 0; y < kLargeHeight; ++y) {
        for (int x = 0; x < kLargeWidth; ++x) {
            std::uint8_t* pixel = pixels.data() + (static_cast<std::size_t>(y) * kLargeWidth + x) * 4;
            pixel[0] = static_cast<std::uint8_t>(2 * x);  // blue across
            pixel[1] = static_cast<std::uint8_t>(2 * y);  // green down
            pixel[2] = static_cast<std::uint8_t>(x + y);  // red along the diagonal
        }
    }
    FrameScaler onePass(kWidth, kHeight);
    const std::vector<std::uint8_t> expected = planesOf(convert(onePass, pixels, nullptr, kLargeWidth));
    FrameScaler throughSourceSize(kWidth, kHeight);
    const std::vector<std::uint8_t> scaled = planesOf(convertWhole(throughSourceSize, pixels, kLargeWidth));
    ASSERT_EQ(scaled.size(), expected.size());
    int largestDifference = 0;
    for (std::size_t index = 0; index < scaled.size(); ++index) {
        largestDifference = std::max(largestDifference, std::abs(int(scaled[index]) - int(expected[index])));
    }
    EXPECT_LE(largestDifference, 2);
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
