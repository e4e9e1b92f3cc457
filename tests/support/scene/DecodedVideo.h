#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvo::test::scene {

struct Rgb {
    double red = 0, green = 0, blue = 0;
};

// One decoded picture of a movie, valid only during the callback that receives it.
struct DecodedFrame {
    double time = 0;  // presentation time in seconds
    int width = 0;
    int height = 0;
    const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr (4:2:0)
    int strides[3] = {0, 0, 0};
    bool bt709 = false;      // the matrix the picture was tagged with (else BT.601)
    bool fullRange = false;  // 0-255 instead of 16-235

    // Mean over a rectangle in pixels, clipped to the picture.
    double meanLuma(double x, double y, double w, double h) const;
    Rgb meanColor(double x, double y, double w, double h) const;
    // The scene's counter, with the scene window at (x, y, w, h) of the picture (default: all of it).
    std::optional<std::uint32_t> counter() const;
    std::optional<std::uint32_t> counter(double x, double y, double w, double h) const;
};

// Decodes the first video track of `path` and hands every picture to `onFrame`, in presentation
// order. False with `error` set when the file cannot be read or holds no 8-bit 4:2:0 video.
bool forEachVideoFrame(const QString& path, const std::function<void(const DecodedFrame&)>& onFrame, QString* error);

}  // namespace tarvo::test::scene
