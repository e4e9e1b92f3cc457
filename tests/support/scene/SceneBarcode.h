#pragma once

// The frame counter the test scene draws and the readers that get it back from a recording.
//
// A row of blocks across the top of the scene window: a white and a black reference block, then 32
// data blocks (a 24-bit counter and its CRC-8, most significant bit first; white = 1). Positions are
// fractions of the window, so the code survives any scaling that maps the window onto a frame, and
// blocks are big (1/40 of the width) so that H.264 at a few Mb/s keeps them black and white. The
// CRC turns a frame mixed from two pictures, or a damaged one, into "unreadable" instead of a
// wrong number.

#include <cstdint>
#include <optional>

namespace tarvo::test::scene {

constexpr int kCounterBits = 24;
constexpr int kCheckBits = 8;
constexpr int kDataBlocks = kCounterBits + kCheckBits;
constexpr int kBlocks = 2 + kDataBlocks;  // white reference, black reference, data
constexpr std::uint32_t kCounterMask = (1U << kCounterBits) - 1;

// Units of the layout: the window is 40 units wide and 22.5 units high (48×48 pixels at 1920×1080).
constexpr double kUnitsAcross = 40.0;
constexpr double kUnitsDown = 22.5;

// The reference blocks must differ by at least this much brightness (of 0-255) before the data
// blocks are read against the midpoint between them: a quarter of the range, which compressed black
// and white clear easily, while references closer than that leave too little margin for blur.
constexpr double kMinReferenceContrast = 64;

// Where block `index` (0 = white reference) lies, in pixels of a window (or of the part of a frame
// showing the window) of the given size.
struct BlockRect {
    double x, y, width, height;
};

inline BlockRect blockRect(int index, double windowWidth, double windowHeight) {
    const double unitX = windowWidth / kUnitsAcross;
    const double unitY = windowHeight / kUnitsDown;
    return {unitX * (0.5 + index), unitY * 0.5, unitX, unitY};
}

// The band the code lives in, with a margin; moving content stays below it.
inline BlockRect barcodeBand(double windowWidth, double windowHeight) {
    const double unitY = windowHeight / kUnitsDown;
    return {0, 0, windowWidth, unitY * 2.0};
}

inline std::uint8_t crc8(std::uint32_t counter) {
    std::uint8_t crc = 0;
    for (int byte = 2; byte >= 0; --byte) {
        crc ^= static_cast<std::uint8_t>(counter >> (8 * byte));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// Whether data block `index` (0-based among the data blocks) is white for `counter`.
inline bool dataBlockIsWhite(std::uint32_t counter, int index) {
    const std::uint32_t word = ((counter & kCounterMask) << kCheckBits) | crc8(counter & kCounterMask);
    return ((word >> (kDataBlocks - 1 - index)) & 1U) != 0;
}

// Reads the counter back. `meanLuma(x, y, width, height)` answers the mean brightness (0-255) of a
// rectangle of the frame in pixels; (originX, originY, width, height) is where the scene window
// lies in the frame. Nothing when the references are not clearly apart or the check fails.
template <typename MeanLuma>
std::optional<std::uint32_t> readCounter(const MeanLuma& meanLuma, double originX, double originY, double width,
                                         double height) {
    // The inner half of a block: edges blur under compression and scaling.
    auto sample = [&](int index) {
        const BlockRect block = blockRect(index, width, height);
        return meanLuma(originX + block.x + block.width * 0.25, originY + block.y + block.height * 0.25,
                        block.width * 0.5, block.height * 0.5);
    };
    const double white = sample(0);
    const double black = sample(1);
    if (white - black < kMinReferenceContrast) return std::nullopt;
    const double threshold = (white + black) / 2;
    std::uint32_t word = 0;
    for (int i = 0; i < kDataBlocks; ++i) {
        word = (word << 1) | (sample(2 + i) > threshold ? 1U : 0U);
    }
    const std::uint32_t counter = word >> kCheckBits;
    if (crc8(counter) != static_cast<std::uint8_t>(word & 0xff)) return std::nullopt;
    return counter;
}

}  // namespace tarvo::test::scene
