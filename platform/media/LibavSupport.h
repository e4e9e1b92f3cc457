#pragma once

// Internal to platform/media: ownership of FFmpeg objects and their error texts.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace plat::libav {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct InputFree {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
// An output context with its file: closes the file (when open, and not one of our own, which its
// owner closes) and frees the context.
struct OutputFree {
    void operator()(AVFormatContext* f) const {
        if (f->pb && !(f->oformat->flags & AVFMT_NOFILE) && !(f->flags & AVFMT_FLAG_CUSTOM_IO)) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;
using InputPtr = std::unique_ptr<AVFormatContext, InputFree>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;

// FFmpeg prints progress chatter on stderr at its default level; we report failures ourselves.
inline void quietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

inline QString errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// A path handed to libavformat as a local file, never as a URL or another protocol.
inline QByteArray fileUrl(const QString& path) { return "file:" + path.toUtf8(); }

// Opens `context` as an encoder of `codec` and adds a stream of `output` for its packets, on
// the encoder's time base; nullptr (with `*error`) on failure. `encoderName` ("audio", "H.264")
// and `media` ("audio", "video") name them in the error.
inline AVStream* openEncoderStream(AVCodecContext* context, const AVCodec* codec, AVFormatContext* output,
                                   const QString& encoderName, const QString& media, QString* error) {
    if (const int result = avcodec_open2(context, codec, nullptr); result < 0) {
        *error = QStringLiteral("Cannot open the %1 encoder: %2").arg(encoderName, errorText(result));
        return nullptr;
    }
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, context) < 0) {
        *error = QStringLiteral("Cannot add the %1 stream").arg(media);
        return nullptr;
    }
    stream->time_base = context->time_base;
    return stream;
}

// Asked before each packet is written, with its size in bytes: false leaves the packet out.
using PacketGate = std::function<bool(std::int64_t bytes)>;

// Sends `frame` (nullptr: drain) to an open encoder and writes every packet it hands back to
// `stream` of `output`, through `packet`, unless `gate` (when set) leaves it out. Empty on
// success, else the error; `media` ("Audio", "Video") names the track in it.
inline QString encodeAndWrite(AVCodecContext* encoder, AVFrame* frame, AVPacket* packet, AVStream* stream,
                              AVFormatContext* output, const QString& media, const PacketGate& gate = {}) {
    int result = avcodec_send_frame(encoder, frame);
    if (result < 0) return QStringLiteral("%1 encoding failed: %2").arg(media, errorText(result));
    while ((result = avcodec_receive_packet(encoder, packet)) >= 0) {
        if (gate && !gate(packet->size)) {
            av_packet_unref(packet);
            continue;
        }
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        if (const int written = av_interleaved_write_frame(output, packet); written < 0) {
            return QStringLiteral("Cannot write %1: %2").arg(media.toLower(), errorText(written));
        }
    }
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
        return QStringLiteral("%1 encoding failed: %2").arg(media, errorText(result));
    }
    return {};
}

}  // namespace plat::libav
