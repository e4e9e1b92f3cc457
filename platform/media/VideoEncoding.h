#pragma once

// Internal to platform/media: the H.264 encoder shared by the asset writer and the export session.

#include "platform/media/LibavSupport.h"
#include "platform/media/SampleBuffer.h"

#include <cstdint>
#include <map>
#include <vector>

namespace plat::libav {

struct H264Settings {
    int width = 0;
    int height = 0;
    std::int64_t averageBitRate = 5'000'000;
    int expectedFrameRate = 30;
    AVRational timeBase{1, 90000};
};

// libx264, High profile, 4:2:0, BT.709 tags, variable frame rate on `timeBase`; packets go to a
// new stream of `output`.
class H264Encoder {
public:
    static std::unique_ptr<H264Encoder> create(AVFormatContext* output, const H264Settings& settings, QString* error);

    int width() const { return context_->width; }
    int height() const { return context_->height; }
    AVRational timeBase() const { return context_->time_base; }
    AVStream* stream() const { return stream_; }

    // A YUV 4:2:0 frame of the encoder's size with its pts on the encoder's time base.
    bool encode(AVFrame* frame);
    bool finish() { return encode(nullptr); }
    QString errorString() const { return error_; }

private:
    H264Encoder() = default;

    AVFormatContext* output_ = nullptr;
    AVStream* stream_ = nullptr;
    CodecContextPtr context_;
    PacketPtr packet_;
    QString error_;
};

// Frames of any size and pixel format scaled into a YUV 4:2:0 frame of one size, which libav
// allocates with the room swscale writes past a line's end. swscale reads past a source's last
// pixel: the sources are readable for VideoPayload::kPaddingBytes after it, as payloads are.
class FrameScaler {
public:
    FrameScaler(int width, int height) : width_(width), height_(height) {}
    // nullptr on failure; the frame is reused by the next call.
    AVFrame* scale(const std::uint8_t* const* data, const int* linesizes, int width, int height, AVPixelFormat format);
    // The same, for a source that differs from the one the last call converted only in
    // `changedRows` (sorted, apart): converts those rows and the ones next to them that share their
    // colour samples, and keeps the rest of the last picture. The result is the whole conversion's,
    // byte for byte. Converts all of it when the last call was for another size or format, or
    // when the height changes (the rows do not map one to one).
    AVFrame* scaleRows(const std::uint8_t* const* data, const int* linesizes, int width, int height,
                       AVPixelFormat format, const std::vector<RowSpan>& changedRows);

private:
    bool prepare(int width, int height, AVPixelFormat format);
    // Converts `band` of the source (`source` points at its first row) and puts its rows `keep`
    // into the picture.
    bool convertBand(const std::uint8_t* source, int stride, int width, RowSpan band, RowSpan keep);

    int width_;
    int height_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
    SwsPtr sws_;
    FramePtr frame_;
    std::map<int, SwsPtr> bandScalers_;  // by band height
};

// Even sides: the 4:2:0 encoder needs them.
inline int evenDown(int side) { return side < 2 ? 2 : side - side % 2; }

}  // namespace plat::libav
