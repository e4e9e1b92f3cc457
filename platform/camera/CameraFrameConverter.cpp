/*
 * Turns one raw camera buffer, YUYV or Motion-JPEG, into an RGB image whose shorter side is kept
 * within a limit. make() checks the announced format and, for Motion-JPEG, opens a decoder.
 * convert() copies the bytes into a padded buffer, decodes them if needed, and passes the planes
 * to scale(), which picks the output size and colour range. The buffer, decoder and scaler are
 * reused from picture to picture, so one converter must not be used by two threads at once.
 */
#include "platform/camera/CameraFrameConverter.h"

#include "platform/media/PictureScaler.h"
#include "platform/media/SampleBuffer.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace plat::camera {

const std::uint32_t CameraFrameConverter::kMotionJpeg = V4L2_PIX_FMT_MJPEG;
const std::uint32_t CameraFrameConverter::kYuyv = V4L2_PIX_FMT_YUYV;

// The decoder, frame and packet stay null for YUYV, which needs only the scaler and the padded
// copy.
struct CameraFrameConverter::Codec {
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    libav::PictureScaler scaler;
    // The picture copied with the zero padding that the decoder, or swscale reading a YUYV picture,
    // may read past its end: a driver's buffer can end where its mapping ends.
    std::vector<std::uint8_t> padded;

    // The libav free functions accept null members, so this also cleans up a YUYV converter or a
    // half-finished make().
    ~Codec() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }
};

// Shrinks in proportion and never enlarges; a limit of zero or less turns scaling off. For 1280 ×
// 720 and a limit of 480 the factor is 2/3: the width 853.3 is halved, rounded to 427 and doubled
// to 854, the height becomes 480. A size within the limit is returned as it is, even with odd
// sides.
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
    // YUYV takes two bytes a pixel, so a 1280-pixel line needs at least 2560. Longer lines are
    // fine: the stride carries their padding.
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
        // Any allocation may have failed, so all are checked together; returning destroys the
        // converter, which frees whatever was obtained.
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
    // Uses the size passed in, which for Motion-JPEG is that of the decoded frame and can differ
    // from the size the driver announced.
    const QSize out = outputSize(size, shortSideLimit_);
    bool fullRange = false;
    const AVPixelFormat input = withoutFullRangeAlias(AVPixelFormat(format), &fullRange);
    // Cameras use BT.601; YUYV in limited range, JPEG in full range.
    codec_->scaler.setColourDetails(SWS_CS_ITU601, fullRange, SWS_CS_ITU601, true);
    return codec_->scaler.scaleToImage({planes, strides, size.width(), size.height(), input}, out,
                                       QImage::Format_RGB32);
}

// A null image means there is no picture in this buffer, and the next call can go on as usual.
QImage CameraFrameConverter::convert(const std::uint8_t* data, std::size_t size) {
    if (!data) return {};
    Codec& codec = *codec_;
    if (pixelFormat_ == kYuyv) {
        const std::size_t pictureBytes = std::size_t(bytesPerLine_) * std::size_t(size_.height());
        // A truncated picture is dropped whole: 720 lines of 2560 bytes need 1,843,200, and one
        // byte fewer gives a null image.
        if (size < pictureBytes) return {};
        codec.padded.assign(data, data + pictureBytes);
        codec.padded.resize(pictureBytes + VideoPayload::kPaddingBytes, 0);
        const std::uint8_t* const planes[] = {codec.padded.data(), nullptr, nullptr, nullptr};
        const int strides[] = {bytesPerLine_, 0, 0, 0};
        return scale(planes, strides, AV_PIX_FMT_YUYV422, size_);
    }

    // The packet size is an int, so the limit leaves room for the padding below INT32_MAX.
    if (size == 0 || size > std::size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return {};
    codec.padded.assign(data, data + size);
    codec.padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    codec.packet->data = codec.padded.data();
    codec.packet->size = int(size);
    const int sent = avcodec_send_packet(codec.decoder, codec.packet);
    // The packet merely borrowed the padded copy. Clearing it leaves no pointer into memory that
    // the next assign() may reallocate.
    codec.packet->data = nullptr;
    codec.packet->size = 0;
    if (sent < 0) return {};
    if (avcodec_receive_frame(codec.decoder, codec.frame) < 0) return {};
    QImage image;
    const AVFrame& frame = *codec.frame;
    if (frame.width > 0 && frame.height > 0) {
        image = scale(frame.data, frame.linesize, frame.format, QSize(frame.width, frame.height));
    }
    // The frame's planes are the scaler's input, so they are released only after scaling; the
    // frame itself is kept for the next picture.
    av_frame_unref(codec.frame);
    return image;
}

}  // namespace plat::camera
