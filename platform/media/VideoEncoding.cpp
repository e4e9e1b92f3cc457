#include "platform/media/VideoEncoding.h"

#include "platform/media/PictureScaler.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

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

bool FrameScaler::prepare(int width, int height, AVPixelFormat format) {
    if (!sws_ || width != sourceWidth_ || height != sourceHeight_ || format != sourceFormat_) {
        sws_.reset(sws_getContext(width, height, format, width_, height_, AV_PIX_FMT_YUV420P, kScaleFilter, nullptr,
                                  nullptr, nullptr));
        if (!sws_) return false;
        if (format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_BGRA) {
            // The encoder tags its pictures BT.709; convert with that matrix, not swscale's BT.601.
            sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        }
        sourceWidth_ = width;
        sourceHeight_ = height;
        sourceFormat_ = format;
        sourceSized_.reset();
        sourceSizedCurrent_ = false;
        lumaScaler_.reset();
        chromaScaler_.reset();
    }
    if (!frame_) {
        frame_.reset(av_frame_alloc());
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width_;
        frame_->height = height_;
        if (av_frame_get_buffer(frame_.get(), 0) < 0) {
            frame_.reset();
            return false;
        }
    }
    // The encoder may still hold a reference to the previous picture.
    return av_frame_make_writable(frame_.get()) >= 0;
}

AVFrame* FrameScaler::scale(const std::uint8_t* const* data, const int* linesizes, int width, int height,
                            AVPixelFormat format) {
    if (!prepare(width, height, format)) return nullptr;
    sws_scale(sws_.get(), data, linesizes, 0, height, frame_->data, frame_->linesize);
    sourceSizedCurrent_ = false;
    return frame_.get();
}

namespace {

// A 4:2:0 colour sample spans two rows, and the filter that makes it reaches four source rows up
// and down: the rows whose picture can change lie within eight rows of a changed one. Each run of
// them is converted as a band of its own with as many rows more either side (whose own pictures,
// at the band's edge, come out differently and are not kept), on 16-row bounds so that the
// band's rows fall on the same filter phase and dither as in a whole conversion.
constexpr int kFilterReachRows = 8;
constexpr int kBandAlignmentRows = 16;

int bandAlignedDown(int row) { return std::max(0, row / kBandAlignmentRows * kBandAlignmentRows); }

int bandAlignedUp(int row, int height) {
    return std::min(height, (row + kBandAlignmentRows - 1) / kBandAlignmentRows * kBandAlignmentRows);
}

// The rows of a picture of the source's size whose conversion changes with `changedRows`.
std::vector<RowSpan> rowsConvertedAgain(const std::vector<RowSpan>& changedRows, int height) {
    std::vector<RowSpan> rows;
    for (const RowSpan& span : changedRows) {
        const int top = bandAlignedDown(span.top - kFilterReachRows);
        const int end = bandAlignedUp(span.end() + kFilterReachRows, height);
        if (top < end) rows.push_back({top, end - top});
    }
    return joinRowSpans(std::move(rows));
}

int changedRowCount(const std::vector<RowSpan>& rows) {
    int count = 0;
    for (const RowSpan& span : rows) count += span.count;
    return count;
}

}  // namespace

AVFrame* FrameScaler::scaleRows(const std::uint8_t* const* data, const int* linesizes, int width, int height,
                                AVPixelFormat format, const std::vector<RowSpan>& changedRows) {
    const bool sameSource =
        sws_ && frame_ && width == sourceWidth_ && height == sourceHeight_ && format == sourceFormat_;
    if (!sameSource || format != AV_PIX_FMT_BGR0) return scale(data, linesizes, width, height, format);
    if (height != height_) return scaleRowsThroughSourceSize(data, linesizes, width, height, changedRows);
    // Keeps the last picture: a copy of it when the encoder still holds the frame.
    if (!prepare(width, height, format)) return nullptr;
    for (const RowSpan& keep : rowsConvertedAgain(changedRows, height)) {
        const int top = bandAlignedDown(keep.top - kFilterReachRows);
        const int end = bandAlignedUp(keep.end() + kFilterReachRows, height);
        if (!convertBand(data[0] + static_cast<std::ptrdiff_t>(top) * linesizes[0], linesizes[0], width,
                         {top, end - top}, keep)) {
            return nullptr;
        }
    }
    return frame_.get();
}

AVFrame* FrameScaler::scaleRowsThroughSourceSize(const std::uint8_t* const* data, const int* linesizes, int width,
                                                 int height, const std::vector<RowSpan>& changedRows) {
    // Converting at the source's size and then scaling costs more than the one pass for a whole
    // picture (about 1.1 to 1.25 times at 2560×1440 to 1920×1080), so a picture that changed in
    // most of its rows takes the one pass, and the next that changed in a few converts its
    // source whole once more.
    // A source of an odd height has one colour row more than half its rows, which its bands
    // cannot convert as the whole picture does; it takes the one pass too.
    if (height % 2 != 0 || 2 * changedRowCount(changedRows) > height) {
        return scale(data, linesizes, width, height, AV_PIX_FMT_BGR0);
    }
    // Keeps the last picture: a copy of it when the encoder still holds the frame.
    if (!prepare(width, height, AV_PIX_FMT_BGR0)) return nullptr;
    if (!sourceSized_ || sourceSized_->width_ != width || sourceSized_->height_ != height) {
        sourceSized_ = std::make_unique<FrameScaler>(width, height);
        sourceSizedCurrent_ = false;
    }
    AVFrame* const sourceSized =
        sourceSizedCurrent_ ? sourceSized_->scaleRows(data, linesizes, width, height, AV_PIX_FMT_BGR0, changedRows)
                            : sourceSized_->scale(data, linesizes, width, height, AV_PIX_FMT_BGR0);
    if (!sourceSized) return nullptr;
    const std::vector<RowSpan> lumaRows =
        sourceSizedCurrent_ ? rowsConvertedAgain(changedRows, height) : std::vector<RowSpan>{{0, height}};
    sourceSizedCurrent_ = false;  // until its planes are scaled
    for (int plane = 0; plane < 3; ++plane) {
        // The bands converted again start and end on even rows, so a colour row of the 4:2:0
        // picture changed exactly when its two rows did.
        const int shift = plane == 0 ? 0 : 1;
        std::vector<RowSpan> rows = lumaRows;
        for (RowSpan& span : rows) span = {span.top >> shift, (span.end() >> shift) - (span.top >> shift)};
        const int sourceWidth = AV_CEIL_RSHIFT(width, shift);
        const int sourceHeight = AV_CEIL_RSHIFT(height, shift);
        const int targetWidth = AV_CEIL_RSHIFT(width_, shift);
        const int targetHeight = AV_CEIL_RSHIFT(height_, shift);
        SwsPtr& scaler = plane == 0 ? lumaScaler_ : chromaScaler_;
        if (!scaler) {
            scaler.reset(sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_GRAY8, targetWidth, targetHeight,
                                        AV_PIX_FMT_GRAY8, kScaleFilter, nullptr, nullptr, nullptr));
            if (!scaler) return nullptr;
        }
        const std::uint8_t* const planes[4] = {sourceSized->data[plane], nullptr, nullptr, nullptr};
        const int strides[4] = {sourceSized->linesize[plane], 0, 0, 0};
        std::uint8_t* const targetPlanes[4] = {frame_->data[plane], nullptr, nullptr, nullptr};
        const int targetStrides[4] = {frame_->linesize[plane], 0, 0, 0};
        const std::vector<RowSpan> targetRows = rowsReachedThroughFilter(rows, sourceHeight, AV_PIX_FMT_GRAY8,
                                                                         targetHeight, AV_PIX_FMT_GRAY8, kScaleFilter);
        if (!scaleRowsThrough(scaler.get(), SourcePicture{planes, strides, sourceWidth, sourceHeight, AV_PIX_FMT_GRAY8},
                              targetPlanes, targetStrides, targetWidth, targetHeight, AV_PIX_FMT_GRAY8, targetRows)) {
            return nullptr;
        }
    }
    sourceSizedCurrent_ = true;
    return frame_.get();
}

bool FrameScaler::convertBand(const std::uint8_t* source, int stride, int width, RowSpan band, RowSpan keep) {
    // One scaler for each band height; a few cover what a screen's changes come in.
    constexpr std::size_t kMostBandScalers = 8;
    SwsPtr& scaler = bandScalers_[band.count];
    if (!scaler) {
        if (bandScalers_.size() > kMostBandScalers) {
            bandScalers_.clear();
            return convertBand(source, stride, width, band, keep);
        }
        scaler.reset(sws_getContext(width, band.count, AV_PIX_FMT_BGR0, width_, band.count, AV_PIX_FMT_YUV420P,
                                    kScaleFilter, nullptr, nullptr, nullptr));
        if (!scaler) return false;
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    }
    FramePtr converted(av_frame_alloc());
    if (!converted) return false;
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = width_;
    converted->height = band.count;
    if (av_frame_get_buffer(converted.get(), 0) < 0) return false;
    const std::uint8_t* planes[4] = {source, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(scaler.get(), planes, strides, 0, band.count, converted->data, converted->linesize);
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        const int rowBytes = plane == 0 ? width_ : (width_ + 1) / 2;
        for (int row = keep.top >> shift; row < keep.end() >> shift; ++row) {
            std::memcpy(frame_->data[plane] + static_cast<std::ptrdiff_t>(row) * frame_->linesize[plane],
                        converted->data[plane] +
                            static_cast<std::ptrdiff_t>(row - (band.top >> shift)) * converted->linesize[plane],
                        static_cast<std::size_t>(rowBytes));
        }
    }
    return true;
}

}  // namespace plat::libav
