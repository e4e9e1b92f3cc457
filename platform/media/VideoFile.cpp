#include "platform/media/VideoFile.h"

#include "platform/media/MediaInputPrivate.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QTransform>

#include <cmath>

namespace plat {

struct VideoFile::State {
    libav::InterruptGuard guard;
    libav::InputPtr input;
    int streamIndex = -1;
    libav::CodecContextPtr decoder;
    int rotation = 0;
};

namespace {

QString& sink(QString* error) {
    static thread_local QString ignored;
    return error ? *error : ignored;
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

QImage toImage(const AVFrame* frame) {
    const libav::SwsPtr scaler(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                              frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return {};
    QImage image(frame->width, frame->height, QImage::Format_RGBA8888);
    if (image.isNull()) return {};
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != frame->height) {
        return {};
    }
    return image;
}

}  // namespace

VideoFile::VideoFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoFile::~VideoFile() = default;

std::unique_ptr<VideoFile> VideoFile::open(const QString& path, QString* error, std::chrono::milliseconds deadline) {
    auto state = std::make_unique<State>();
    state->guard.deadline = std::chrono::steady_clock::now() + deadline;
    state->input = libav::openMediaFile(path, &state->guard, &sink(error), libav::kMovieFormats);
    if (!state->input) return nullptr;
    const AVCodec* codec = nullptr;
    state->streamIndex = av_find_best_stream(state->input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (state->streamIndex < 0 || !codec) {
        sink(error) = QStringLiteral("The file has no video");
        return nullptr;
    }
    const AVStream* stream = state->input->streams[state->streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->width <= 0 || parameters->height <= 0 ||
        qint64(parameters->width) * parameters->height > kMaxPixels) {
        sink(error) = QStringLiteral("The video's size is out of range");
        return nullptr;
    }
    state->decoder.reset(avcodec_alloc_context3(codec));
    if (!state->decoder || avcodec_parameters_to_context(state->decoder.get(), parameters) < 0) {
        sink(error) = QStringLiteral("Cannot set up the video decoder");
        return nullptr;
    }
    // One thread: a thumbnail is a frame or ten, and the reader runs beside the popover.
    state->decoder->thread_count = 1;
    if (const int opened = avcodec_open2(state->decoder.get(), codec, nullptr); opened < 0) {
        sink(error) = QStringLiteral("Cannot open the video decoder: %1").arg(libav::errorText(opened));
        return nullptr;
    }
    state->rotation = displayRotation(stream);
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
    QImage image = toImage(last.get());
    if (image.isNull()) {
        sink(error) = QStringLiteral("Cannot convert the frame");
        return {};
    }
    if (state_->rotation != 0) {
        image = image.transformed(QTransform().rotate(state_->rotation));
    }
    if (maxSize.isValid() && (image.width() > maxSize.width() || image.height() > maxSize.height())) {
        image = image.scaled(maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

}  // namespace plat
