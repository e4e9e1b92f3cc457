#include "platform/media/VideoEncoding.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using plat::RowSpan;
using plat::libav::FrameScaler;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 80;

std::vector<std::uint8_t> noise(std::mt19937& random) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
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
                 const std::vector<RowSpan>* changedRows = nullptr) {
    const std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {kWidth * 4, 0, 0, 0};
    return changedRows ? scaler.scaleRows(planes, strides, kWidth, kHeight, AV_PIX_FMT_BGR0, *changedRows)
                       : scaler.scale(planes, strides, kWidth, kHeight, AV_PIX_FMT_BGR0);
}

// Converting only the changed rows into the last picture gives the whole conversion's bytes,
// wherever the rows lie (odd bounds, the edges, several spans), and leaves a picture the encoder
// still holds as it was.
TEST(FrameScalerTest, ConvertingTheChangedRowsEqualsConvertingAll) {
    const std::vector<std::vector<RowSpan>> cases{
        {{0, 1}}, {{5, 3}}, {{17, 1}}, {{31, 2}}, {{kHeight - 1, 1}}, {{2, 4}, {40, 7}, {70, 10}}, {{0, kHeight}}, {}};
    std::mt19937 random(27);
    for (const auto& changed : cases) {
        SCOPED_TRACE(testing::PrintToString(changed.size()) + " spans, first at " +
                     testing::PrintToString(changed.empty() ? -1 : changed.front().top));
        const std::vector<std::uint8_t> before = noise(random);
        std::vector<std::uint8_t> after = before;
        const std::vector<std::uint8_t> fresh = noise(random);
        for (const RowSpan& span : changed) {
            const auto offset = static_cast<std::size_t>(span.top) * kWidth * 4;
            std::copy_n(fresh.begin() + offset, static_cast<std::size_t>(span.count) * kWidth * 4,
                        after.begin() + offset);
        }
        FrameScaler whole(kWidth, kHeight);
        const std::vector<std::uint8_t> expected = planesOf(convert(whole, after));

        FrameScaler rows(kWidth, kHeight);
        AVFrame* first = convert(rows, before);
        ASSERT_NE(first, nullptr);
        const std::vector<std::uint8_t> beforePlanes = planesOf(first);
        plat::libav::FramePtr held(av_frame_alloc());
        ASSERT_GE(av_frame_ref(held.get(), first), 0);  // as an encoder that keeps the picture

        AVFrame* second = convert(rows, after, &changed);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(planesOf(second), expected);
        EXPECT_EQ(planesOf(held.get()), beforePlanes);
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
