/*
 * Sets up libx264 and feeds it, and turns source pictures of varying size and format into the YUV
 * 4:2:0 frames it takes. A scaling call first runs prepare, which rebuilds the conversions when
 * the source's size or format changes, then writes into frame_ directly or by way of sourceSized_.
 * The flag holdsSource_ links one call to the next: a partial update is allowed only on top of a
 * picture that was completed. The encoder is used in the order create, encode per frame, then a
 * null frame to flush.
 */
#include "platform/media/VideoEncoding.h"

#include "platform/media/PictureScaler.h"
#include "platform/media/ScreenColourConversion.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>

namespace plat::libav {

// Returns null with nothing kept on failure, as the half-built encoder is freed on the way out.
// The output context is borrowed, so it must outlive the encoder.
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
    // Odd sides lose a pixel, 1367 becoming 1366, so frames must be sized from width() and
    // height() and not from the settings.
    context->width = evenDown(settings.width);
    context->height = evenDown(settings.height);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = settings.timeBase;
    context->framerate = AVRational{settings.expectedFrameRate, 1};
    context->bit_rate = settings.averageBitRate;
    // The longest gap between key frames, counted in frames: 60 at an expected rate of 30, about
    // two seconds. With a variable frame rate the gap in time stretches when frames come slower.
    context->gop_size = settings.expectedFrameRate * 2;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    // Some containers keep the codec's parameter sets in their header instead of in the packets,
    // and the encoder has to know this before it is opened.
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

// A null frame drains the pictures libx264 still holds back, which is how finish() works. The text
// of a failure stays in error_ until a later failure replaces it.
bool H264Encoder::encode(AVFrame* frame) {
    QString error =
        encodeAndWrite(context_.get(), frame, packet_.get(), stream_, output_, QStringLiteral("Video"), gate_);
    if (error.isEmpty()) return true;
    error_ = std::move(error);
    return false;
}

namespace {

// The rows of a 4:2:0 picture whose conversion changes with `changedRows`: whole pairs of rows,
// which share their colour samples.
std::vector<RowSpan> rowPairsOf(const std::vector<RowSpan>& changedRows, int height) {
    std::vector<RowSpan> rows;
    for (const RowSpan& span : changedRows) {
        // Clearing the lowest bit rounds down to an even row, and the end is rounded up. In a
        // picture 5 rows high, a change to rows 1 and 2 becomes rows 0 to 3, while an end of 5
        // rounds to 6 and is cut back to 5.
        const int top = std::max(0, span.top) & ~1;
        const int end = std::min(height, span.end() + span.end() % 2);
        if (top < end) rows.push_back({top, end - top});
    }
    // Rounding can make separate spans meet: changes in rows 0 and 3 become rows 0-1 and 2-3.
    return joinRowSpans(std::move(rows));
}

FramePtr allocateYuv420(int width, int height) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}

}  // namespace

bool FrameScaler::prepare(int width, int height, AVPixelFormat format) {
    if (width != sourceWidth_ || height != sourceHeight_ || format != sourceFormat_) {
        // All conversions go, whichever the new source needs, because convertScreenRows takes a
        // non-null sourceSized_ as the sign that the picture must still be scaled.
        sws_.reset();
        sourceSized_.reset();
        lumaScaler_.reset();
        chromaScaler_.reset();
        holdsSource_ = false;
        const bool sameSize = width == width_ && height == height_;
        if (format != AV_PIX_FMT_BGR0) {
            sws_.reset(sws_getContext(width, height, format, width_, height_, AV_PIX_FMT_YUV420P, kScaleFilter, nullptr,
                                      nullptr, nullptr));
            if (!sws_) return false;
            if (format == AV_PIX_FMT_BGRA) {
                // The encoder tags its pictures BT.709; convert with that matrix, not swscale's BT.601.
                sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                         sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
            }
        } else if (!sameSize) {
            sourceSized_ = allocateYuv420(width, height);
            lumaScaler_.reset(sws_getContext(width, height, AV_PIX_FMT_GRAY8, width_, height_, AV_PIX_FMT_GRAY8,
                                             kScaleFilter, nullptr, nullptr, nullptr));
            const int colourWidth = AV_CEIL_RSHIFT(width, 1);
            const int colourHeight = AV_CEIL_RSHIFT(height, 1);
            chromaScaler_.reset(sws_getContext(colourWidth, colourHeight, AV_PIX_FMT_GRAY8, AV_CEIL_RSHIFT(width_, 1),
                                               AV_CEIL_RSHIFT(height_, 1), AV_PIX_FMT_GRAY8, kScaleFilter, nullptr,
                                               nullptr, nullptr));
            if (!sourceSized_ || !lumaScaler_ || !chromaScaler_) return false;
        }
        // Recorded only once everything above was made, so an early return leaves the old source's
        // values here.
        sourceWidth_ = width;
        sourceHeight_ = height;
        sourceFormat_ = format;
    }
    // The frame depends only on the output size, so it survives a change of source.
    if (!frame_) frame_ = allocateYuv420(width_, height_);
    // The encoder may still hold a reference to the previous picture.
    return frame_ && av_frame_make_writable(frame_.get()) >= 0;
}

AVFrame* FrameScaler::scale(const std::uint8_t* const* data, const int* linesizes, int width, int height,
                            AVPixelFormat format) {
    // Cleared until the conversion is complete, so that a failure midway makes the next scaleRows
    // convert everything.
    holdsSource_ = false;
    if (!prepare(width, height, format)) {
        // The old conversions may be gone while the source fields still describe them. A width of
        // 0 stops a return to the old size from passing as unchanged and using null scalers.
        sourceWidth_ = 0;  // made again next time
        return nullptr;
    }
    if (format == AV_PIX_FMT_BGR0) {
        if (!convertScreenRows(data, linesizes, {RowSpan{0, height}})) return nullptr;
    } else {
        sws_scale(sws_.get(), data, linesizes, 0, height, frame_->data, frame_->linesize);
    }
    holdsSource_ = true;
    return frame_.get();
}

AVFrame* FrameScaler::scaleRows(const std::uint8_t* const* data, const int* linesizes, int width, int height,
                                AVPixelFormat format, const std::vector<RowSpan>& changedRows) {
    const bool sameSource = holdsSource_ && width == sourceWidth_ && height == sourceHeight_ && format == sourceFormat_;
    if (!sameSource || format != AV_PIX_FMT_BGR0) return scale(data, linesizes, width, height, format);
    holdsSource_ = false;
    // With no changed rows and a source of the picture's size, nothing is converted and the last
    // picture is returned as it stands.
    if (!prepare(width, height, format) || !convertScreenRows(data, linesizes, rowPairsOf(changedRows, height))) {
        return nullptr;
    }
    holdsSource_ = true;
    return frame_.get();
}

AVFrame* FrameScaler::convertScreenRows(const std::uint8_t* const* data, const int* linesizes,
                                        const std::vector<RowSpan>& rows) {
    // The source-sized picture is kept between calls because the filter also reads unchanged rows
    // next to the changed ones. It is never handed to the encoder, so unlike frame_ it needs no
    // check for being writable.
    AVFrame* const converted = sourceSized_ ? sourceSized_.get() : frame_.get();
    const Yuv420Planes planes{converted->data, converted->linesize};
    for (const RowSpan& span : rows) {
        convertScreenRowsToYuv420(data[0], linesizes[0], sourceWidth_, sourceHeight_, span, planes);
    }
    if (!sourceSized_) return frame_.get();
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        std::vector<RowSpan> planeRows;
        for (const RowSpan& span : rows) {
            // Colour rows are half as many, with the end rounded up: rows 2 to 4 of a 5-row
            // picture become colour rows 1 and 2.
            planeRows.push_back({span.top >> shift, AV_CEIL_RSHIFT(span.end(), shift) - (span.top >> shift)});
        }
        const int sourceWidth = AV_CEIL_RSHIFT(sourceWidth_, shift);
        const int sourceHeight = AV_CEIL_RSHIFT(sourceHeight_, shift);
        const int targetWidth = AV_CEIL_RSHIFT(width_, shift);
        const int targetHeight = AV_CEIL_RSHIFT(height_, shift);
        const std::uint8_t* const sourcePlanes[4] = {converted->data[plane], nullptr, nullptr, nullptr};
        const int sourceStrides[4] = {converted->linesize[plane], 0, 0, 0};
        std::uint8_t* const targetPlanes[4] = {frame_->data[plane], nullptr, nullptr, nullptr};
        const int targetStrides[4] = {frame_->linesize[plane], 0, 0, 0};
        // The bicubic filter mixes several source rows into each target row, so a change reaches
        // beyond the rows it maps to directly.
        const std::vector<RowSpan> targetRows = rowsReachedThroughFilter(planeRows, sourceHeight, AV_PIX_FMT_GRAY8,
                                                                         targetHeight, AV_PIX_FMT_GRAY8, kScaleFilter);
        if (!scaleRowsThrough(plane == 0 ? lumaScaler_.get() : chromaScaler_.get(),
                              SourcePicture{sourcePlanes, sourceStrides, sourceWidth, sourceHeight, AV_PIX_FMT_GRAY8},
                              targetPlanes, targetStrides, targetWidth, targetHeight, AV_PIX_FMT_GRAY8, targetRows)) {
            return nullptr;
        }
    }
    return frame_.get();
}

}  // namespace plat::libav
