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
    // `changedRows` (sorted, apart): converts the rows of the picture those rows reach (next to
    // them, sharing their colour samples, or within the reach of the scaling filter) and keeps
    // the rest of the last picture. The result is the whole conversion's, byte for byte. Converts
    // all of it when the last call was for another size or format.
    AVFrame* scaleRows(const std::uint8_t* const* data, const int* linesizes, int width, int height,
                       AVPixelFormat format, const std::vector<RowSpan>& changedRows);

private:
    static constexpr int kScaleFilter = SWS_BICUBIC;

    bool prepare(int width, int height, AVPixelFormat format);
    // scaleRows for a source of another height than the picture's. swscale's conversion of a slice
    // of a 4:2:0 picture puts the brightness rows in the wrong place (libswscale 6), and a band
    // of the source scaled on its own meets the filter at other phases; so the source is
    // converted at its own size (the bands above, exact) and each plane then scaled, only the
    // rows the converted ones reach, as single-channel pictures, whose slices swscale converts
    // right.
    AVFrame* scaleRowsThroughSourceSize(const std::uint8_t* const* data, const int* linesizes, int width, int height,
                                        const std::vector<RowSpan>& changedRows);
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
    // For a source of another height: its conversion at its own size, and the scalers of its
    // planes (the two colour planes have one size).
    std::unique_ptr<FrameScaler> sourceSized_;
    bool sourceSizedCurrent_ = false;  // the picture was scaled from sourceSized_, which is up to date
    SwsPtr lumaScaler_;
    SwsPtr chromaScaler_;
};

// Even sides: the 4:2:0 encoder needs them.
inline int evenDown(int side) { return side < 2 ? 2 : side - side % 2; }

}  // namespace plat::libav
