/*
 * Makes small movie files for tests through the FFmpeg libraries. One function draws or asks for
 * each picture, converts it to YUV 4:2:0, encodes it and hands the packets to the muxer; the other
 * needs no encoder and stores the same PNG bytes in each packet. Both carry a success flag from
 * step to step, so a failure skips the writing that remains and still reaches the cleanup at the
 * end. The header must precede the packets, and the trailer must follow the last of them.
 */
#include "MovieFixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QFile>

#include <cstring>

namespace tarvo::test {

namespace {

// Sends one frame, or null to begin draining, then takes packets until the encoder has none left.
// A frame may yield no packet yet, so EAGAIN (more input wanted) counts as success, as does EOF
// once drained.
bool encode(AVCodecContext* encoder, AVFrame* frame, AVFormatContext* output, AVStream* stream) {
    if (avcodec_send_frame(encoder, frame) < 0) return false;
    AVPacket* packet = av_packet_alloc();
    int result = 0;
    while ((result = avcodec_receive_packet(encoder, packet)) >= 0) {
        packet->stream_index = stream->index;
        // Every frame lasts one tick; a last packet without a duration would be cut off.
        if (packet->duration == 0) packet->duration = 1;
        // The encoder counts in frames, while the muxer may have picked another time base when the
        // header was written: tick 3 at 1/10 becomes 300 at 1/1000.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        av_interleaved_write_frame(output, packet);
    }
    av_packet_free(&packet);
    return result == AVERROR(EAGAIN) || result == AVERROR_EOF;
}

}  // namespace

bool writeTestMovie(const QString& path, const TestMovie& movie) {
    AVFormatContext* output = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_alloc_output_context2(&output, nullptr, movie.container.toUtf8().constData(), name.constData()) < 0) {
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(movie.encoder.toUtf8().constData());
    if (!codec) {
        avformat_free_context(output);
        return false;
    }
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = movie.width;
    encoder->height = movie.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so a frame's index serves as its timestamp.
    encoder->time_base = AVRational{1, movie.framesPerSecond};
    encoder->framerate = AVRational{movie.framesPerSecond, 1};
    encoder->gop_size = movie.keyFrameInterval;
    encoder->bit_rate = 2'000'000;
    // Only libx264 knows a preset; the fastest makes a 4K frame of one colour in milliseconds.
    av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
    // Such containers keep the codec's headers once for the whole stream. The flag must be set
    // before the encoder opens, and the parameters copied after, to carry those headers along.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(encoder, codec, nullptr) >= 0;
    AVStream* stream = ok ? avformat_new_stream(output, nullptr) : nullptr;
    ok = stream && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    if (ok) {
        stream->time_base = encoder->time_base;
        if (movie.rotation != 0) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
            // Through the QuickTime muxer and demuxer of these libraries the angle set here comes
            // back negated: the file then reads as a phone's movie to be turned `rotation`
            // degrees clockwise does (ffprobe: "rotation=-90" for 90).
            av_display_rotation_set(matrix, movie.rotation);
        }
        ok = avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(output, nullptr) >= 0;
    }
    SwsContext* scaler = sws_getContext(movie.width, movie.height, AV_PIX_FMT_RGBA, movie.width, movie.height,
                                        AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->width = movie.width;
    frame->height = movie.height;
    frame->format = AV_PIX_FMT_YUV420P;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    qint64 lastPicture = 0;
    for (int i = 0; ok && i < movie.frames; ++i) {
        QImage picture;
        if (movie.picture) {
            picture = movie.picture(i);
        } else {
            picture = QImage(movie.width, movie.height, QImage::Format_RGBA8888);
            // Frame 12 has level 240; from frame 13 on (260, capped) the pictures are all white.
            const int level = std::min(255, 20 * i);
            picture.fill(QColor(level, level, level));
        }
        // The frame still holds a repeated picture; the encoder keeps its own reference to it.
        if (i == 0 || picture.cacheKey() != lastPicture) {
            lastPicture = picture.cacheKey();
            picture = picture.convertToFormat(QImage::Format_RGBA8888).scaled(movie.width, movie.height);
            // The encoder may still hold the buffer of an earlier frame; this gives the frame its
            // own copy before the pixels are overwritten.
            av_frame_make_writable(frame);
            const uint8_t* planes[4] = {picture.constBits(), nullptr, nullptr, nullptr};
            const int strides[4] = {int(picture.bytesPerLine()), 0, 0, 0};
            sws_scale(scaler, planes, strides, 0, movie.height, frame->data, frame->linesize);
        }
        frame->pts = i;
        ok = encode(encoder, frame, output, stream);
    }
    // The null frame drains the packets the encoder has held back; they must be written before the
    // trailer.
    ok = ok && encode(encoder, nullptr, output, stream);
    ok = ok && av_write_trailer(output) == 0;
    av_frame_free(&frame);
    sws_freeContext(scaler);
    avcodec_free_context(&encoder);
    // The file handle is null when opening failed or was never reached.
    if (output->pb) avio_closep(&output->pb);
    avformat_free_context(output);
    return ok;
}

bool writePngMovie(const QString& path, QSize declared, const QByteArray& png, int frames) {
    AVFormatContext* output = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_alloc_output_context2(&output, nullptr, "matroska", name.constData()) < 0) return false;
    AVStream* stream = avformat_new_stream(output, nullptr);
    bool ok = stream != nullptr;
    if (ok) {
        stream->time_base = AVRational{1, 10};
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_PNG;
        stream->codecpar->width = declared.width();
        stream->codecpar->height = declared.height();
        ok = avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(output, nullptr) >= 0;
    }
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; ok && i < frames; ++i) {
        // Each round needs a new buffer, because the interleaved write takes over the packet's
        // reference and leaves it blank.
        ok = av_new_packet(packet, int(png.size())) >= 0;
        if (!ok) break;
        std::memcpy(packet->data, png.constData(), std::size_t(png.size()));
        packet->stream_index = stream->index;
        // Each PNG decodes without the others, so every packet is a key frame.
        packet->flags |= AV_PKT_FLAG_KEY;
        // Ticks are tenths of a second here: three frames start at 0, 0.1 and 0.2 s.
        packet->pts = packet->dts = i;
        packet->duration = 1;
        av_packet_rescale_ts(packet, AVRational{1, 10}, stream->time_base);
        ok = av_interleaved_write_frame(output, packet) >= 0;
    }
    av_packet_free(&packet);
    ok = ok && av_write_trailer(output) == 0;
    if (output->pb) avio_closep(&output->pb);
    avformat_free_context(output);
    return ok;
}

}  // namespace tarvo::test
