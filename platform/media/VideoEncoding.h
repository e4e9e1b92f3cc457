#pragma once

// Internal to platform/media: the H.264 encoder shared by the asset writer and the export session.

#include "platform/media/LibavSupport.h"
#include "platform/media/SampleBuffer.h"

#include <cstdint>
#include <utility>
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
    // Asked before each packet is written (see encodeAndWrite).
    void setPacketGate(PacketGate gate) { gate_ = std::move(gate); }

private:
    H264Encoder() = default;

    AVFormatContext* output_ = nullptr;
    AVStream* stream_ = nullptr;
    CodecContextPtr context_;
    PacketPtr packet_;
    PacketGate gate_;
    QString error_;
};

// Frames of any size and pixel format scaled into a YUV 4:2:0 frame of one size, which libav
// allocates with the room swscale writes past a line's end. swscale reads past a source's last
// pixel: the sources are readable for VideoPayload::kPaddingBytes after it, as payloads are.
// Screen pixels (BGR0) are converted by our own conversion (ScreenColourConversion.h) at their own
// size, and a source of another size is then scaled plane by plane with swscale; other formats go
// through swscale in one pass.
class FrameScaler {
public:
    FrameScaler(int width, int height) : width_(width), height_(height) {}
    // nullptr on failure; the frame is reused by the next call.
    AVFrame* scale(const std::uint8_t* const* data, const int* linesizes, int width, int height, AVPixelFormat format);
    // The same, for a source that differs from the one the last call converted only in
    // `changedRows` (sorted, apart): converts the rows of the picture those rows reach (those
    // sharing their colour samples, and those within the reach of the scaling filter) and keeps
    // the rest of the last picture. The result is the whole conversion's, byte for byte. Converts
    // all of it when the last call was for another size or format, or for another format than
    // screen pixels.
    AVFrame* scaleRows(const std::uint8_t* const* data, const int* linesizes, int width, int height,
                       AVPixelFormat format, const std::vector<RowSpan>& changedRows);

private:
    static constexpr int kScaleFilter = SWS_BICUBIC;

    // Keeps the last picture (a copy of it when the encoder still holds the frame) and makes the
    // frame and the conversions for a source of this size and format.
    bool prepare(int width, int height, AVPixelFormat format);
    // Converts `rows` of screen pixels (on even bounds) at the source's size and scales the rows
    // of each plane they reach into the picture, as single-channel pictures: swscale's conversion
    // of a slice of a 4:2:0 picture puts the brightness rows in the wrong place (libswscale 6),
    // while its slices of one-plane pictures come out right.
    AVFrame* convertScreenRows(const std::uint8_t* const* data, const int* linesizes, const std::vector<RowSpan>& rows);

    int width_;
    int height_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
    bool holdsSource_ = false;  // the picture is the conversion of the last source
    FramePtr frame_;
    SwsPtr sws_;  // the one pass, for other formats than screen pixels
    // Screen pixels of another size than the picture: their conversion at their own size, and the
    // scalers of its planes (the two colour planes have one size).
    FramePtr sourceSized_;
    SwsPtr lumaScaler_;
    SwsPtr chromaScaler_;
};

// Even sides: the 4:2:0 encoder needs them.
inline int evenDown(int side) { return side < 2 ? 2 : side - side % 2; }

}  // namespace plat::libav
