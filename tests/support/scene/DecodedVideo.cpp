/*
 * Decodes the video stream of a media file with FFmpeg and hands each picture to a callback, along
 * with measurements over areas of it. The decoding loop wraps FFmpeg's own picture planes in a
 * DecodedFrame without copying the pixels. The measurements then average those planes over a
 * rectangle given in luma pixels: brightness from the first plane, colour from all three, and the
 * barcode counter from repeated brightness readings. Since the planes are borrowed, measuring has
 * to happen inside the callback.
 */
#include "DecodedVideo.h"

#include "SceneBarcode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarvo::test::scene {

namespace {

// Half-open range of pixel indices: `end` is not part of it, and begin == end is empty.
struct Span {
    int begin = 0, end = 0;
};

// Rounds outwards, so a partly covered pixel counts whole: from 10.5 with length 4 gives [10, 15).
// The lower bound of the second clamp keeps end >= begin, so an area outside the picture becomes
// empty.
Span clip(double from, double length, int limit) {
    const int begin = std::clamp(static_cast<int>(std::floor(from)), 0, limit);
    const int end = std::clamp(static_cast<int>(std::ceil(from + length)), begin, limit);
    return {begin, end};
}

double planeMean(const std::uint8_t* plane, int stride, Span columns, Span rows) {
    const long count = static_cast<long>(columns.end - columns.begin) * (rows.end - rows.begin);
    if (count <= 0) return 0;
    long sum = 0;
    for (int y = rows.begin; y < rows.end; ++y) {
        // The stride is the distance in bytes between rows, which may include padding beyond the
        // visible width.
        const std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = columns.begin; x < columns.end; ++x) sum += row[x];
    }
    return static_cast<double>(sum) / static_cast<double>(count);
}

struct FormatInput {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContext {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct Packet {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct Frame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

}  // namespace

double DecodedFrame::meanLuma(double x, double y, double w, double h) const {
    return planeMean(planes[0], strides[0], clip(x, w, width), clip(y, h, height));
}

Rgb DecodedFrame::meanColor(double x, double y, double w, double h) const {
    const double luma = meanLuma(x, y, w, h);
    // Chroma planes of 4:2:0 have half the resolution, rounded up: a picture 5 wide has 3 chroma
    // columns.
    const Span columns = clip(x / 2, w / 2, (width + 1) / 2);
    const Span rows = clip(y / 2, h / 2, (height + 1) / 2);
    const double cb = planeMean(planes[1], strides[1], columns, rows) - 128;
    const double cr = planeMean(planes[2], strides[2], columns, rows) - 128;
    // Limited range puts black at 16 and white at 235, so 235 becomes (235 - 16) * 255 / 219 =
    // 255. Chroma spans 224 steps around 128 and is stretched likewise.
    const double yScaled = fullRange ? luma : (luma - 16) * 255.0 / 219.0;
    const double chromaScale = fullRange ? 1.0 : 255.0 / 224.0;
    // Inverse of Y'CbCr for the tagged matrix (Kr, Kb).
    const double kr = bt709 ? 0.2126 : 0.299;
    const double kb = bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    const double red = yScaled + 2 * (1 - kr) * cr * chromaScale;
    const double blue = yScaled + 2 * (1 - kb) * cb * chromaScale;
    // Luma is kr * red + kg * green + kb * blue, so green is what remains once red and blue are
    // known.
    const double green = (yScaled - kr * red - kb * blue) / kg;
    auto limit = [](double value) { return std::clamp(value, 0.0, 255.0); };
    return {limit(red), limit(green), limit(blue)};
}

std::optional<std::uint32_t> DecodedFrame::counter() const { return counter(0, 0, width, height); }

std::optional<std::uint32_t> DecodedFrame::counter(double x, double y, double w, double h) const {
    return readCounter([this](double bx, double by, double bw, double bh) { return meanLuma(bx, by, bw, bh); }, x, y, w,
                       h);
}

// `error` is written without a null check on each path that returns false. Frames may already have
// reached `onFrame` when a later one has an unsupported format.
bool forEachVideoFrame(const QString& path, const std::function<void(const DecodedFrame&)>& onFrame, QString* error) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    std::unique_ptr<AVFormatContext, FormatInput> input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        *error = QStringLiteral("cannot read the streams of %1").arg(path);
        return false;
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        *error = QStringLiteral("no video in %1").arg(path);
        return false;
    }
    const AVStream* stream = input->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, CodecContext> decoder(avcodec_alloc_context3(codec));
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
        *error = QStringLiteral("no decoder for %1").arg(path);
        return false;
    }
    // Zero lets FFmpeg choose the number of threads; it has to be set before the decoder is
    // opened.
    decoder->thread_count = 0;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        *error = QStringLiteral("cannot open the decoder for %1").arg(path);
        return false;
    }
    std::unique_ptr<AVPacket, Packet> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, Frame> frame(av_frame_alloc());
    bool supported = true;
    // Takes out every picture the decoder has ready. Needing more input and having reached the end
    // are both negative results, which end the loop.
    auto drain = [&] {
        while (supported && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const auto format = static_cast<AVPixelFormat>(frame->format);
            if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
                supported = false;
                *error = QStringLiteral("%1: pictures are not 8-bit 4:2:0").arg(path);
                break;
            }
            DecodedFrame decoded;
            // Timestamps count in units of the stream's time base: 3000 at 1/90000 is 0.033 s.
            decoded.time = frame->best_effort_timestamp == AV_NOPTS_VALUE
                               ? 0
                               : static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
            decoded.width = frame->width;
            decoded.height = frame->height;
            for (int plane = 0; plane < 3; ++plane) {
                decoded.planes[plane] = frame->data[plane];
                decoded.strides[plane] = frame->linesize[plane];
            }
            // Any other matrix, an untagged one included, is converted with the 0.299 / 0.114
            // weights.
            decoded.bt709 = frame->colorspace == AVCOL_SPC_BT709;
            decoded.fullRange = format == AV_PIX_FMT_YUVJ420P || frame->color_range == AVCOL_RANGE_JPEG;
            onFrame(decoded);
            // Releases the picture's buffers, so the plane pointers in `decoded` end here.
            av_frame_unref(frame.get());
        }
    };
    while (supported && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
            drain();
        }
        av_packet_unref(packet.get());
    }
    if (supported) {
        // A null packet marks the end of input, making the decoder give up pictures it still holds
        // back for reordering or threading; without it the last ones would be lost.
        avcodec_send_packet(decoder.get(), nullptr);
        drain();
    }
    return supported;
}

}  // namespace tarvo::test::scene
