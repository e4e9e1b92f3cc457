#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plat::camera {

// Turns a camera's raw pictures into images: packed YUYV (4:2:2) through swscale, Motion-JPEG
// through FFmpeg's decoder and then swscale. The images are 32-bit RGB (QImage::Format_RGB32,
// opaque), scaled down so their shorter side is at most the limit given (the preview shows far
// fewer pixels than a camera sends). One thread at a time.
class CameraFrameConverter {
public:
    // The V4L2 pixel formats taken, best first: Motion-JPEG keeps 30 pictures a second at 1280 ×
    // 720 on a USB 2 camera where YUYV does not.
    static const std::uint32_t kMotionJpeg;
    static const std::uint32_t kYuyv;

    // None, with `error` set, for a format other than the two above or a size that is not positive.
    // `bytesPerLine` is the length of one line of a YUYV picture; `shortSideLimit` 0 keeps the size.
    static std::unique_ptr<CameraFrameConverter> make(std::uint32_t pixelFormat, QSize size, int bytesPerLine,
                                                      int shortSideLimit, QString* error);
    ~CameraFrameConverter();
    CameraFrameConverter(const CameraFrameConverter&) = delete;
    CameraFrameConverter& operator=(const CameraFrameConverter&) = delete;

    // The picture in `data`; a null image for one that is short or does not decode (a camera's
    // first pictures can be broken).
    QImage convert(const std::uint8_t* data, std::size_t size);

    // The size of the images made from pictures of `size`.
    static QSize outputSize(QSize size, int shortSideLimit);

private:
    struct Codec;
    CameraFrameConverter(std::uint32_t pixelFormat, QSize size, int bytesPerLine, int shortSideLimit);
    QImage scale(const std::uint8_t* const planes[], const int strides[], int format, QSize size);

    std::uint32_t pixelFormat_;
    QSize size_;
    int bytesPerLine_;
    int shortSideLimit_;
    std::unique_ptr<Codec> codec_;
};

}  // namespace plat::camera
