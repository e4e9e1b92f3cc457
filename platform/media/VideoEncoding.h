#pragma once

// Internal to platform/media: the H.264 encoder shared by the asset writer and the export session.

#include "platform/media/LibavSupport.h"

#include <cstdint>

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

// Frames of any size and pixel format scaled into a YUV 4:2:0 frame of one size.
class FrameScaler {
public:
    FrameScaler(int width, int height) : width_(width), height_(height) {}
    // nullptr on failure; the frame is reused by the next call.
    AVFrame* scale(const std::uint8_t* const* data, const int* linesizes, int width, int height, AVPixelFormat format);

private:
    int width_;
    int height_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
    SwsPtr sws_;
    FramePtr frame_;
};

// Even sides: the 4:2:0 encoder needs them.
inline int evenDown(int side) { return side < 2 ? 2 : side - side % 2; }

}  // namespace plat::libav
