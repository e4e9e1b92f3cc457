#include "platform/media/VideoEncoding.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace plat::libav {

std::unique_ptr<H264Encoder> H264Encoder::create(AVFormatContext* output, const H264Settings& settings,
                                                 QString* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *error = QStringLiteral("The H.264 encoder libx264 is missing");
        return nullptr;
    }
    std::unique_ptr<H264Encoder> encoder(new H264Encoder);
    encoder->output_ = output;
    encoder->context_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* context = encoder->context_.get();
    context->width = evenDown(settings.width);
    context->height = evenDown(settings.height);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = settings.timeBase;
    context->framerate = AVRational{settings.expectedFrameRate, 1};
    context->bit_rate = settings.averageBitRate;
    context->gop_size = settings.expectedFrameRate * 2;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    if (output->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(context->priv_data, "profile", "high", 0);
    // Screen recording runs in real time on ordinary laptops; the default preset cannot keep up
    // with 1920×1080 at 30 frames per second there.
    av_opt_set(context->priv_data, "preset", "veryfast", 0);
    // As many encoding threads as libx264 finds worth it for the cores this process may run on
    // (libavcodec's default is one): a single thread holds a whole 1920×1080 picture's work and
    // falls behind 30 fps on a slow or busy core while the other cores idle.
    context->thread_count = 0;
    encoder->stream_ =
        openEncoderStream(context, codec, output, QStringLiteral("H.264"), QStringLiteral("video"), error);
    if (!encoder->stream_) return nullptr;
    encoder->stream_->avg_frame_rate = context->framerate;
    encoder->packet_.reset(av_packet_alloc());
    return encoder;
}

bool H264Encoder::encode(AVFrame* frame) {
    QString error = encodeAndWrite(context_.get(), frame, packet_.get(), stream_, output_, QStringLiteral("Video"));
    if (error.isEmpty()) return true;
    error_ = std::move(error);
    return false;
}

AVFrame* FrameScaler::scale(const std::uint8_t* const* data, const int* linesizes, int width, int height,
                            AVPixelFormat format) {
    if (!sws_ || width != sourceWidth_ || height != sourceHeight_ || format != sourceFormat_) {
        sws_.reset(sws_getContext(width, height, format, width_, height_, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                  nullptr, nullptr));
        if (!sws_) return nullptr;
        if (format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_BGRA) {
            // The encoder tags its pictures BT.709; convert with that matrix, not swscale's BT.601.
            sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        }
        sourceWidth_ = width;
        sourceHeight_ = height;
        sourceFormat_ = format;
    }
    if (!frame_) {
        frame_.reset(av_frame_alloc());
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width_;
        frame_->height = height_;
        if (av_frame_get_buffer(frame_.get(), 0) < 0) {
            frame_.reset();
            return nullptr;
        }
    }
    // The encoder may still hold a reference to the previous picture.
    if (av_frame_make_writable(frame_.get()) < 0) return nullptr;
    sws_scale(sws_.get(), data, linesizes, 0, height, frame_->data, frame_->linesize);
    return frame_.get();
}

}  // namespace plat::libav
