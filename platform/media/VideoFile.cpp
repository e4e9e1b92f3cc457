#include "platform/media/VideoFile.h"

#include "platform/media/MediaInputPrivate.h"
#include "platform/media/PictureScaler.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace plat {

struct VideoFile::State {
    libav::InterruptGuard guard;
    libav::InputPtr input;
    int streamIndex = -1;
    libav::CodecContextPtr decoder;
    int rotation = 0;
    // Of kDecodeBudgetBytes: what the decoder's picture may take (the decoder's buffer callback
    // reads it), and what is left for our conversion of it.
    qint64 decodedBytesAllowed = 0;
    qint64 convertedBytesAllowed = 0;
};

namespace {

QString& sink(QString* error) {
    static thread_local QString ignored;
    return error ? *error : ignored;
}

// Decoders ask for more than a picture's pixels: its sides rounded up to whole blocks
// (macroblocks, lines aligned for vector code), edges around it for motion that points outside,
// and in the MPEG-4 part 2 family scratch lines of 280 rows, each a line and 64 bytes long,
// whatever the picture's height. A picture of the stream is allowed its sides rounded up to whole
// blocks of 64 pixels and two blocks more, and for the scratch lines at least 320 rows.
constexpr int kDecoderBlock = 64;
constexpr int kDecoderLeastRows = 320;

int decoderSide(int side) { return FFALIGN(side, kDecoderBlock) + 2 * kDecoderBlock; }

// The pixels a decoder may ask for at once for a stream of the size.
qint64 decoderPixels(int width, int height) {
    return qint64(decoderSide(width)) * std::max(decoderSide(height), kDecoderLeastRows);
}

// The bytes a picture of the pixel format and size takes in memory: as the decoder is allowed
// it for the stream (`allowance`), or as it asks for it. None for a format libav does not know
// (or a picture too large for it to reckon).
std::optional<qint64> pictureBytes(int format, int width, int height, bool allowance) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const int bytes = allowance ? av_image_get_buffer_size(AVPixelFormat(format), decoderSide(width),
                                                           decoderSide(height), kDecoderBlock)
                                : av_image_get_buffer_size(AVPixelFormat(format), width, height, 1);
    if (bytes < 0) return std::nullopt;
    return bytes;
}

// Rows of a quarter-turned picture converted at a time when it is shown at full size: it is
// turned band by band, so the whole picture is never there twice. A multiple of four, so that
// every band starts on a row of the colour planes too (4:2:0 halves them, 4:1:0 quarters them).
constexpr int kTurnBandRows = 16;

// The bytes our RGBA picture of `size` (in the frame's orientation) takes: a half turn mirrors it
// in place; a quarter turn turns it band by band (`inBands`: the converted band and its turned
// copy come on top), else whole (a turned copy comes on top).
std::optional<qint64> convertedBytes(QSize size, bool quarterTurn, bool inBands) {
    const auto rgbaBytes = [](int width, int height) -> std::optional<qint64> {
        const std::optional<libav::PictureLayout> layout = libav::PictureLayout::of(AV_PIX_FMT_RGBA, width, height);
        if (!layout) return std::nullopt;
        return qint64(layout->bytes);
    };
    const std::optional<qint64> whole = rgbaBytes(size.width(), size.height());
    if (!whole || !quarterTurn) return whole;
    if (!inBands) return 2 * *whole;
    const std::optional<qint64> band = rgbaBytes(size.width(), std::min(kTurnBandRows, size.height()));
    if (!band) return std::nullopt;
    return *whole + 2 * *band;
}

// `frame` as an RGBA picture of its own size turned clockwise by `rotation` (90 or 270), converted
// and turned kTurnBandRows rows at a time. Null on failure.
QImage turnedInBands(const AVFrame& frame, int rotation) {
    const auto format = AVPixelFormat(frame.format);
    const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
    if (!description) return {};
    QImage turned(frame.height, frame.width, QImage::Format_RGBA8888);
    if (turned.isNull()) return {};
    QPainter painter(&turned);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QTransform turn = QTransform().rotate(rotation);
    libav::PictureScaler scaler;
    for (int top = 0; top < frame.height; top += kTurnBandRows) {
        const int rows = std::min(kTurnBandRows, frame.height - top);
        // The band's first row in each plane; the colour planes (1 and 2) may have fewer rows,
        // and a palette is no picture rows at all.
        std::array<const std::uint8_t*, 4> planes{};
        for (std::size_t plane = 0; plane < planes.size() && frame.data[plane]; ++plane) {
            const bool colour = plane == 1 || plane == 2;
            if (colour && (description->flags & AV_PIX_FMT_FLAG_PAL)) {
                planes[plane] = frame.data[plane];
                continue;
            }
            const int row = colour ? top >> description->log2_chroma_h : top;
            planes[plane] = frame.data[plane] + std::ptrdiff_t(row) * frame.linesize[plane];
        }
        const QImage band = scaler.scaleToImage({planes.data(), frame.linesize, frame.width, rows, format},
                                                QSize(frame.width, rows), QImage::Format_RGBA8888);
        if (band.isNull()) return {};
        // Turned clockwise, the rows become columns counted from the right at 90, from the left at 270.
        painter.drawImage(rotation == 90 ? frame.height - top - rows : top, 0, band.transformed(turn));
    }
    return turned;
}

// The decoder's pictures, refused when one would take more than the movie was allowed (a stream
// that changes its size or pixel format after its header).
int boundedPictureBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    const auto* allowed = static_cast<const qint64*>(context->opaque);
    const std::optional<qint64> bytes = pictureBytes(frame->format, frame->width, frame->height, false);
    if (!bytes || *bytes > *allowed) return AVERROR_INVALIDDATA;
    return avcodec_default_get_buffer2(context, frame, flags);
}

QString tooLarge(QSize size) {
    return QStringLiteral("The video's pictures are too large to read (%1 × %2 pixels)")
        .arg(size.width())
        .arg(size.height());
}

// The clockwise display rotation a stream asks for, in whole quarter turns.
int displayRotation(const AVStream* stream) {
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    // The matrix gives the counter-clockwise angle; a picture is shown turned the other way.
    const double angle = -av_display_rotation_get(matrix);
    if (!std::isfinite(angle)) return 0;
    const int quarterTurns = int(std::lround(angle / 90.0));
    return ((quarterTurns % 4) + 4) % 4 * 90;
}

}  // namespace

VideoFile::VideoFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoFile::~VideoFile() = default;

std::unique_ptr<VideoFile> VideoFile::open(const QString& path, QString* error, std::chrono::milliseconds deadline) {
    auto state = std::make_unique<State>();
    state->guard.deadline = std::chrono::steady_clock::now() + deadline;
    // The sizes the streams' headers declare, before anything is decoded. The decoders that find
    // the streams' parameters make no picture larger than that, nor one of more pixels than fit
    // the budget at any pixel format.
    std::vector<QSize> declared;
    const auto limitProbe = [&declared](const AVStream& stream, AVDictionary** options) {
        const AVCodecParameters* parameters = stream.codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) return;
        declared.resize(std::max(declared.size(), std::size_t(stream.index) + 1));
        declared[std::size_t(stream.index)] = QSize(parameters->width, parameters->height);
        const bool sized = parameters->width > 0 && parameters->height > 0 &&
                           qint64(parameters->width) * parameters->height <= kMaxDecodedPixels;
        av_dict_set_int(options, "max_pixels",
                        sized ? decoderPixels(parameters->width, parameters->height) : kMaxDecodedPixels, 0);
    };
    state->input = libav::openMediaFile(path, &state->guard, &sink(error), libav::kMovieFormats, limitProbe);
    if (!state->input) return nullptr;
    const AVCodec* codec = nullptr;
    state->streamIndex = av_find_best_stream(state->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (state->streamIndex < 0 || !codec) {
        sink(error) = QStringLiteral("The file has no video");
        return nullptr;
    }
    const AVStream* stream = state->input->streams[state->streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    state->rotation = displayRotation(stream);
    const QSize size(parameters->width, parameters->height);
    const auto index = std::size_t(state->streamIndex);
    for (const QSize& claimed : {index < declared.size() ? declared[index] : QSize(), size}) {
        if (claimed.width() > 0 && claimed.height() > 0 &&
            qint64(claimed.width()) * claimed.height() > kMaxDecodedPixels) {
            sink(error) = tooLarge(claimed);
            return nullptr;
        }
    }
    if (size.width() <= 0 || size.height() <= 0) {
        sink(error) = QStringLiteral("The video's size is out of range");
        return nullptr;
    }
    const std::optional<qint64> decoded = pictureBytes(parameters->format, size.width(), size.height(), true);
    if (!decoded) {
        sink(error) = QStringLiteral("The video's pixel format is unknown");
        return nullptr;
    }
    const std::optional<qint64> converted = convertedBytes(size, state->rotation % 180 != 0, true);
    if (!converted || *decoded + *converted > kDecodeBudgetBytes) {
        sink(error) = tooLarge(size);
        return nullptr;
    }
    state->decodedBytesAllowed = *decoded;
    state->convertedBytesAllowed = kDecodeBudgetBytes - *decoded;
    state->decoder.reset(avcodec_alloc_context3(codec));
    if (!state->decoder || avcodec_parameters_to_context(state->decoder.get(), parameters) < 0) {
        sink(error) = QStringLiteral("Cannot set up the video decoder");
        return nullptr;
    }
    // One thread: a thumbnail is a frame or ten, and the reader runs beside the popover.
    state->decoder->thread_count = 1;
    // No picture larger than the stream declares, whatever its frames say.
    state->decoder->max_pixels = decoderPixels(size.width(), size.height());
    state->decoder->opaque = &state->decodedBytesAllowed;
    state->decoder->get_buffer2 = boundedPictureBuffer;
    if (const int opened = avcodec_open2(state->decoder.get(), codec, nullptr); opened < 0) {
        sink(error) = QStringLiteral("Cannot open the video decoder: %1").arg(libav::errorText(opened));
        return nullptr;
    }
    return std::unique_ptr<VideoFile>(new VideoFile(std::move(state)));
}

std::optional<double> VideoFile::durationSeconds() const {
    const AVFormatContext* input = state_->input.get();
    double seconds = NAN;
    if (input->duration != AV_NOPTS_VALUE) {
        seconds = double(input->duration) / AV_TIME_BASE;
    } else if (const AVStream* stream = input->streams[state_->streamIndex]; stream->duration != AV_NOPTS_VALUE) {
        seconds = double(stream->duration) * av_q2d(stream->time_base);
    }
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return seconds;
}

int VideoFile::rotationDegrees() const { return state_->rotation; }

QSize VideoFile::uprightSize() const {
    const AVCodecParameters* parameters = state_->input->streams[state_->streamIndex]->codecpar;
    const QSize size(parameters->width, parameters->height);
    return state_->rotation % 180 != 0 ? size.transposed() : size;
}

QImage VideoFile::frameAt(double seconds, QSize maxSize, QString* error) {
    AVFormatContext* input = state_->input.get();
    AVStream* stream = input->streams[state_->streamIndex];
    AVCodecContext* decoder = state_->decoder.get();
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const int64_t startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const int64_t target =
        startTime + av_rescale_q(int64_t(std::llround(seconds * AV_TIME_BASE)), AV_TIME_BASE_Q, stream->time_base);
    // Back to the key frame at or before the time, then forward to the first frame at or after it.
    if (av_seek_frame(input, state_->streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
        av_seek_frame(input, state_->streamIndex, startTime, AVSEEK_FLAG_BACKWARD);
    }
    avcodec_flush_buffers(decoder);

    const libav::PacketPtr packet(av_packet_alloc());
    const libav::FramePtr frame(av_frame_alloc());
    libav::FramePtr last;
    if (!packet || !frame) return {};
    bool draining = false;
    for (;;) {
        if (!draining) {
            const int read = av_read_frame(input, packet.get());
            if (read == AVERROR_EXIT) {
                sink(error) = QStringLiteral("Reading the movie took too long");
                return {};
            }
            if (read < 0) {
                draining = true;
                avcodec_send_packet(decoder, nullptr);
            } else {
                if (packet->stream_index == state_->streamIndex) avcodec_send_packet(decoder, packet.get());
                av_packet_unref(packet.get());
            }
        }
        int received = 0;
        bool found = false;
        while ((received = avcodec_receive_frame(decoder, frame.get())) >= 0) {
            const int64_t time = frame->best_effort_timestamp;
            if (time == AV_NOPTS_VALUE || time >= target) {
                found = true;
                break;
            }
            last.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
        }
        if (found) {
            last.reset(av_frame_clone(frame.get()));
            break;
        }
        if (draining && received == AVERROR_EOF) break;
        if (received < 0 && received != AVERROR(EAGAIN) && received != AVERROR_EOF) {
            sink(error) = QStringLiteral("Cannot decode the video: %1").arg(libav::errorText(received));
            return {};
        }
    }
    if (!last) {
        sink(error) = QStringLiteral("The movie has no frame to show");
        return {};
    }
    // Fitted upright (a quarter turn swaps the sides), converted at the size that turns into.
    const bool quarterTurn = state_->rotation % 180 != 0;
    const QSize size(last->width, last->height);
    const QSize upright = quarterTurn ? size.transposed() : size;
    QSize shown = upright;
    if (maxSize.isValid() && (upright.width() > maxSize.width() || upright.height() > maxSize.height())) {
        shown = upright.scaled(maxSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    const QSize converted = quarterTurn ? shown.transposed() : shown;
    const bool inBands = quarterTurn && converted == size;
    if (const std::optional<qint64> bytes = convertedBytes(converted, quarterTurn, inBands);
        !bytes || *bytes > state_->convertedBytesAllowed) {
        sink(error) = QStringLiteral("The movie's frame is larger than its header declares");
        return {};
    }
    QImage image;
    if (inBands) {
        image = turnedInBands(*last, state_->rotation);
    } else {
        libav::PictureScaler scaler;
        image =
            scaler.scaleToImage({last->data, last->linesize, last->width, last->height, AVPixelFormat(last->format)},
                                converted, QImage::Format_RGBA8888);
        if (quarterTurn && !image.isNull()) {
            image = image.transformed(QTransform().rotate(state_->rotation));
        } else if (state_->rotation == 180) {
            image = std::move(image).mirrored(true, true);
        }
    }
    if (image.isNull()) {
        sink(error) = QStringLiteral("Cannot convert the frame");
        return {};
    }
    return image;
}

}  // namespace plat
