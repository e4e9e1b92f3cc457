#include "platform/media/ScreenColourConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace plat::libav {
namespace {

// BT.709's matrix (Kr 0.2126, Kb 0.0722) scaled to limited range (brightness 16-235, colour
// 16-240 about 128), in units of 2^-15: each row rounded, the colour rows summing to 0 so that a
// grey stays at 128.
constexpr int kFractionBits = 15;
constexpr int kLumaRed = 5983;
constexpr int kLumaGreen = 20127;
constexpr int kLumaBlue = 2032;
constexpr int kBlueDifferenceRed = -3298;
constexpr int kBlueDifferenceGreen = -11094;
constexpr int kBlueDifferenceBlue = 14392;
constexpr int kRedDifferenceRed = 14392;
constexpr int kRedDifferenceGreen = -13073;
constexpr int kRedDifferenceBlue = -1319;
constexpr int kLumaOffset = (16 << kFractionBits) + (1 << (kFractionBits - 1));
// A colour sample sums four pixels: two bits more to drop.
constexpr int kColourFractionBits = kFractionBits + 2;
constexpr int kColourOffset = (128 << kColourFractionBits) + (1 << (kColourFractionBits - 1));

// The pixel layout of a screen row.
constexpr int kBlue = 0;
constexpr int kGreen = 1;
constexpr int kRed = 2;
constexpr int kBytesPerPixel = 4;

// The loops below are written for the compiler's vector code (this file is built at -O3); a copy
// for AVX2 is chosen at load time where the processor has it.
[[gnu::target_clones("avx2", "default")]] void lumaRow(const std::uint8_t* pixels, int width, std::uint8_t* luma) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* pixel = pixels + kBytesPerPixel * x;
        luma[x] = static_cast<std::uint8_t>(
            (kLumaRed * pixel[kRed] + kLumaGreen * pixel[kGreen] + kLumaBlue * pixel[kBlue] + kLumaOffset) >>
            kFractionBits);
    }
}

// `pairs` colour samples from two rows, two pixels each.
[[gnu::target_clones("avx2", "default")]] void colourRow(const std::uint8_t* upper, const std::uint8_t* lower,
                                                         int pairs, std::uint8_t* blueDifference,
                                                         std::uint8_t* redDifference) {
    for (int x = 0; x < pairs; ++x) {
        const std::uint8_t* left = upper + 2 * kBytesPerPixel * x;
        const std::uint8_t* below = lower + 2 * kBytesPerPixel * x;
        const int red = left[kRed] + left[kBytesPerPixel + kRed] + below[kRed] + below[kBytesPerPixel + kRed];
        const int green = left[kGreen] + left[kBytesPerPixel + kGreen] + below[kGreen] + below[kBytesPerPixel + kGreen];
        const int blue = left[kBlue] + left[kBytesPerPixel + kBlue] + below[kBlue] + below[kBytesPerPixel + kBlue];
        blueDifference[x] = static_cast<std::uint8_t>(
            (kBlueDifferenceRed * red + kBlueDifferenceGreen * green + kBlueDifferenceBlue * blue + kColourOffset) >>
            kColourFractionBits);
        redDifference[x] = static_cast<std::uint8_t>(
            (kRedDifferenceRed * red + kRedDifferenceGreen * green + kRedDifferenceBlue * blue + kColourOffset) >>
            kColourFractionBits);
    }
}

}  // namespace

void convertScreenRowsToYuv420(const std::uint8_t* source, int stride, int width, int height, RowSpan rows,
                               const Yuv420Planes& target) {
    const int end = std::min(rows.end(), height);
    for (int row = std::max(rows.top, 0) & ~1; row < end; row += 2) {
        const std::uint8_t* upper = source + static_cast<std::ptrdiff_t>(row) * stride;
        const bool hasLower = row + 1 < height;
        const std::uint8_t* lower = hasLower ? upper + stride : upper;
        lumaRow(upper, width, target.planes[0] + static_cast<std::ptrdiff_t>(row) * target.strides[0]);
        if (hasLower) {
            lumaRow(lower, width, target.planes[0] + static_cast<std::ptrdiff_t>(row + 1) * target.strides[0]);
        }
        std::uint8_t* blueDifference = target.planes[1] + static_cast<std::ptrdiff_t>(row / 2) * target.strides[1];
        std::uint8_t* redDifference = target.planes[2] + static_cast<std::ptrdiff_t>(row / 2) * target.strides[2];
        const int pairs = width / 2;
        colourRow(upper, lower, pairs, blueDifference, redDifference);
        if (width % 2 != 0) {
            // The last column pairs with itself.
            const auto lastPixel = static_cast<std::ptrdiff_t>(kBytesPerPixel) * (width - 1);
            std::uint8_t upperPair[2 * kBytesPerPixel];
            std::uint8_t lowerPair[2 * kBytesPerPixel];
            for (int copy = 0; copy < 2; ++copy) {
                std::memcpy(upperPair + copy * kBytesPerPixel, upper + lastPixel, kBytesPerPixel);
                std::memcpy(lowerPair + copy * kBytesPerPixel, lower + lastPixel, kBytesPerPixel);
            }
            colourRow(upperPair, lowerPair, 1, blueDifference + pairs, redDifference + pairs);
        }
    }
}

}  // namespace plat::libav
