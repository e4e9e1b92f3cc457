#include "platform/camera/CameraFrameConverter.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace plat::camera {

const std::uint32_t CameraFrameConverter::kMotionJpeg = V4L2_PIX_FMT_MJPEG;
const std::uint32_t CameraFrameConverter::kYuyv = V4L2_PIX_FMT_YUYV;

struct CameraFrameConverter::Codec {
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    // The picture copied with the zero padding the decoder may read past its end.
    std::vector<std::uint8_t> padded;

    ~Codec() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
};

QSize CameraFrameConverter::outputSize(QSize size, int shortSideLimit) {
    const int shortSide = std::min(size.width(), size.height());
    if (shortSideLimit <= 0 || shortSide <= shortSideLimit) return size;
    const double factor = double(shortSideLimit) / shortSide;
    // Even sides keep the chroma of 4:2:x pictures aligned in swscale.
    const auto scaled = [factor](int side) { return std::max(2, int(std::lround(side * factor / 2)) * 2); };
    return {scaled(size.width()), scaled(size.height())};
}

std::unique_ptr<CameraFrameConverter> CameraFrameConverter::make(std::uint32_t pixelFormat, QSize size,
                                                                 int bytesPerLine, int shortSideLimit, QString* error) {
    const auto fail = [error](const QString& text) {
        if (error) *error = text;
        return nullptr;
    };
    if (size.width() <= 0 || size.height() <= 0) return fail(QStringLiteral("The camera reports no picture size."));
    if (pixelFormat != kMotionJpeg && pixelFormat != kYuyv) {
        return fail(QStringLiteral("The camera offers no picture format this program reads (YUYV or Motion-JPEG)."));
    }
    if (pixelFormat == kYuyv && bytesPerLine < size.width() * 2) {
        return fail(QStringLiteral("The camera reports lines shorter than its pictures."));
    }
    std::unique_ptr<CameraFrameConverter> converter(
        new CameraFrameConverter(pixelFormat, size, bytesPerLine, shortSideLimit));
    converter->codec_ = std::make_unique<Codec>();
    if (pixelFormat == kMotionJpeg) {
        Codec& codec = *converter->codec_;
        const AVCodec* mjpeg = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        codec.decoder = mjpeg ? avcodec_alloc_context3(mjpeg) : nullptr;
        codec.frame = av_frame_alloc();
        codec.packet = av_packet_alloc();
        if (!codec.decoder || !codec.frame || !codec.packet || avcodec_open2(codec.decoder, mjpeg, nullptr) < 0) {
            return fail(QStringLiteral("The Motion-JPEG decoder is not available."));
        }
    }
    return converter;
}

CameraFrameConverter::CameraFrameConverter(std::uint32_t pixelFormat, QSize size, int bytesPerLine, int shortSideLimit)
    : pixelFormat_(pixelFormat), size_(size), bytesPerLine_(bytesPerLine), shortSideLimit_(shortSideLimit) {}

CameraFrameConverter::~CameraFrameConverter() = default;

namespace {

// JPEG's full-range formats as the plain ones with their range named, as swscale wants them.
AVPixelFormat withoutFullRangeAlias(AVPixelFormat format, bool* fullRange) {
    *fullRange = true;
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            *fullRange = false;
            return format;
    }
}

}  // namespace

QImage CameraFrameConverter::scale(const std::uint8_t* const planes[], const int strides[], int format, QSize size) {
    const QSize out = outputSize(size, shortSideLimit_);
    bool fullRange = false;
    const AVPixelFormat input = withoutFullRangeAlias(AVPixelFormat(format), &fullRange);
    codec_->scaler = sws_getCachedContext(codec_->scaler, size.width(), size.height(), input, out.width(), out.height(),
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!codec_->scaler) return {};
    // Cameras use BT.601; YUYV in limited range, JPEG in full range.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(codec_->scaler, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    QImage image(out, QImage::Format_RGB32);
    if (image.isNull()) return {};
    std::uint8_t* const destination[] = {image.bits(), nullptr, nullptr, nullptr};
    const int destinationStrides[] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(codec_->scaler, planes, strides, 0, size.height(), destination, destinationStrides) != out.height()) {
        return {};
    }
    return image;
}

QImage CameraFrameConverter::convert(const std::uint8_t* data, std::size_t size) {
    if (!data) return {};
    if (pixelFormat_ == kYuyv) {
        if (size < std::size_t(bytesPerLine_) * std::size_t(size_.height())) return {};
        const std::uint8_t* const planes[] = {data, nullptr, nullptr, nullptr};
        const int strides[] = {bytesPerLine_, 0, 0, 0};
        return scale(planes, strides, AV_PIX_FMT_YUYV422, size_);
    }

    Codec& codec = *codec_;
    if (size == 0 || size > std::size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return {};
    codec.padded.assign(data, data + size);
    codec.padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    codec.packet->data = codec.padded.data();
    codec.packet->size = int(size);
    const int sent = avcodec_send_packet(codec.decoder, codec.packet);
    codec.packet->data = nullptr;
    codec.packet->size = 0;
    if (sent < 0) return {};
    if (avcodec_receive_frame(codec.decoder, codec.frame) < 0) return {};
    QImage image;
    const AVFrame& frame = *codec.frame;
    if (frame.width > 0 && frame.height > 0) {
        image = scale(frame.data, frame.linesize, frame.format, QSize(frame.width, frame.height));
    }
    av_frame_unref(codec.frame);
    return image;
}

}  // namespace plat::camera
