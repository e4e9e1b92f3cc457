/*
 * Exports a media file to a new path on a worker thread, by copying its packets, re-encoding its
 * video or re-encoding its audio. exportAsynchronously() starts run(), which picks the exporter
 * for the preset; that one opens input and output, adds the streams, writes the header, pumps
 * packets and writes the trailer. The result goes to a temporary file that run() renames after
 * success. Exporters leave their message through fail(), and finishWith() publishes the outcome
 * and calls the completion. The mutex guards status, error and completion, but not the settings,
 * which must be in place before the start.
 */
#include "platform/media/ExportSession.h"

#include "platform/core/Logger.h"
#include "platform/core/Uuid.h"
#include "platform/media/AudioEncoding.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/MediaInputPrivate.h"
#include "platform/media/VideoEncoding.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <vector>

namespace plat {
namespace {

// The fitting preset keeps movies within Full HD, as the recorder's own size rule does.
constexpr int kMaxWidthPixels = 1920;
constexpr int kMaxHeightPixels = 1080;
// Re-encoded movies get the recorder's own settings: 5 Mb/s H.264 at the 30 fps it records.
constexpr std::int64_t kFitBitRateBitsPerSecond = 5'000'000;
constexpr int kFitFramesPerSecond = 30;
// M4A as the recorder's audio tracks are written: AAC, 44.1 kHz stereo at 128 kb/s.
constexpr int kM4ASampleRateHz = 44100;
constexpr int kM4AChannels = 2;
constexpr std::int64_t kM4ABitRateBitsPerSecond = 128'000;

const Logger& log() {
    static const Logger logger = Logger::forCategory(QStringLiteral("ExportSession"));
    return logger;
}

// The muxer is named outright because the temporary path ends in .part, which tells libavformat
// nothing about the format.
libav::OutputPtr makeOutput(const char* muxer, const QString& path, QString* error) {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, libav::fileUrl(path).constData()) < 0 || !raw) {
        *error = QStringLiteral("Cannot create the %1 muxer").arg(QLatin1String(muxer));
        return nullptr;
    }
    return libav::OutputPtr(raw);
}

// Streams must all be added before this call, since the header describes them. Opening and header
// share one result, so the dictionary is freed on either failure.
bool openAndWriteHeader(AVFormatContext* output, const QString& path, bool faststart, QString* error) {
    int result = avio_open2(&output->pb, libav::fileUrl(path).constData(), AVIO_FLAG_WRITE, nullptr, nullptr);
    AVDictionary* options = nullptr;
    // Moves the MP4 index to the front when the trailer is written, so playback can begin before
    // the whole file has arrived.
    if (faststart) av_dict_set(&options, "movflags", "+faststart", 0);
    if (result >= 0) result = avformat_write_header(output, &options);
    av_dict_free(&options);
    if (result < 0) *error = QStringLiteral("Cannot start the output: %1").arg(libav::errorText(result));
    return result >= 0;
}

bool writeTrailer(AVFormatContext* output, QString* error) {
    int result = av_write_trailer(output);
    // Closing flushes buffered bytes and can fail, on a full disk for instance, so its result
    // counts as part of the export.
    if (result >= 0 && output->pb) result = avio_closep(&output->pb);
    if (result < 0) *error = QStringLiteral("Cannot finish the output: %1").arg(libav::errorText(result));
    return result >= 0;
}

double durationSeconds(const AVFormatContext* input) {
    // libavformat counts in microseconds: 2500000 gives 2.5. An unknown duration is negative and
    // becomes 0, which callers take as a sign to report no progress.
    return input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0.0;
}

bool isCopiedStream(const AVStream* stream) {
    const auto type = stream->codecpar->codec_type;
    return type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO;
}

// A new stream of `output` that takes `in`'s packets unchanged; nullptr when it cannot be made.
AVStream* addCopiedStream(AVFormatContext* output, const AVStream* in) {
    AVStream* out = avformat_new_stream(output, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) return nullptr;
    // A tag from the input's container may not be valid in the output; 0 lets the muxer choose its
    // own.
    out->codecpar->codec_tag = 0;
    // Only a hint: writing the header may replace it, which is why writeCopiedPacket() reads the
    // time base back from the output stream.
    out->time_base = in->time_base;
    return out;
}

// Writes a packet read from `in` unchanged to stream `outIndex` of `output`.
bool writeCopiedPacket(AVPacket* packet, const AVStream* in, AVFormatContext* output, int outIndex, QString* error) {
    // A time of 3000 in units of 1/90000 s becomes 512 in units of 1/15360 s, the same thirtieth
    // of a second.
    av_packet_rescale_ts(packet, in->time_base, output->streams[outIndex]->time_base);
    packet->stream_index = outIndex;
    // The byte position belonged to the input file; -1 marks it as unknown.
    packet->pos = -1;
    // This call takes over the packet's data even when it fails and leaves the packet blank, so
    // callers don't unref it afterwards.
    if (const int written = av_interleaved_write_frame(output, packet); written < 0) {
        *error = QStringLiteral("Cannot write the MP4 file: %1").arg(libav::errorText(written));
        return false;
    }
    return true;
}

// An open decoder for `stream`; nullptr when it cannot be opened.
libav::CodecContextPtr openDecoder(const AVCodec* codec, const AVStream* stream) {
    libav::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    return decoder;
}

}  // namespace

ExportSession::ExportSession(QString inputPath, Preset preset) : inputPath_(std::move(inputPath)), preset_(preset) {}

// The completion runs on the worker and may destroy the session there. A thread can't join itself,
// so it is detached in that case; otherwise the destructor cancels and waits, because run() uses
// the members.
ExportSession::~ExportSession() {
    cancelExport();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void ExportSession::setOutputPath(const QString& path) { outputPath_ = path; }
// Only exportAppleM4A() reads the range and the leading silence. There an invalid start counts as
// zero and an invalid duration as no end.
void ExportSession::setTimeRange(MediaTime start, MediaTime duration) {
    rangeStart_ = start;
    rangeDuration_ = duration;
}
void ExportSession::setLeadingSilence(MediaTime silence) { leadingSilence_ = silence; }
void ExportSession::setShouldOptimizeForNetworkUse(bool optimize) { optimizeForNetworkUse_ = optimize; }

// One scale for both sides keeps the proportions, and the 1.0 stops enlargement: 3840x2160 gets
// 0.5 and becomes 1920x1080, 1000x3000 gets 0.36 and becomes 360x1080. A side of zero or less
// gives an invalid size.
QSize ExportSession::fittedSize(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const double scale =
        std::min({1.0, static_cast<double>(kMaxWidthPixels) / width, static_cast<double>(kMaxHeightPixels) / height});
    // Never up: an odd side loses its last pixel rather than gaining one.
    auto even = [](double side) { return libav::evenDown(static_cast<int>(std::lround(side))); };
    // Rounding comes before evening, so a product that lands just under 1080 isn't cut down to
    // 1078.
    return {even(width * scale), even(height * scale)};
}

// A session exports once: started_ is not reset, and a second call is logged and dropped without
// its completion being run. An accepted completion is called on the worker thread, whether the
// export completes, fails or is cancelled.
void ExportSession::exportAsynchronously(std::function<void()> completion) {
    {
        std::lock_guard lock(mutex_);
        if (started_) {
            log().error(QStringLiteral("exportAsynchronously ignored: the export has started already"));
            return;
        }
        started_ = true;
        // Set before the thread exists, so a caller asking right after the start sees the export
        // running or already ended.
        status_ = Status::exporting;
        completion_ = std::move(completion);
    }
    thread_ = std::thread([this] { run(); });
}

// Only raises a flag, which the worker checks between packets. Raised before the start, it ends
// run() at its first line; raised after run()'s last check, it changes nothing.
void ExportSession::cancelExport() { cancelled_ = true; }

void ExportSession::waitUntilFinished() {
    // Called from the completion, this returns at once, as the worker can't wait for itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

ExportSession::Status ExportSession::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

QString ExportSession::errorString() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void ExportSession::setProgress(double fraction) {
    const float clamped = static_cast<float>(std::clamp(fraction, 0.0, 1.0));
    // Progress only rises, although interleaved audio and video packets carry slightly different
    // times. Only the worker writes it, so a separate load and store are enough.
    if (clamped > progress_.load()) progress_ = clamped;
}

// Returns false so that an exporter can store its message and leave in one statement. The status
// stays as it is until run() calls finishWith().
bool ExportSession::fail(const QString& message) {
    std::lock_guard lock(mutex_);
    error_ = message;
    return false;
}

// The completion is moved out under the lock but called after its release, so it can ask for
// status() or errorString(). It comes last because it may destroy the session: no member may be
// touched after it.
void ExportSession::finishWith(Status status, const QString& error) {
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        error_ = error;
        completion = std::move(completion_);
    }
    // Covers files of unknown duration and M4A ranges that stop early, whose own progress never
    // reaches the end.
    if (status == Status::completed) progress_ = 1.0F;
    if (status == Status::failed) log().error(QStringLiteral("Export failed: %1").arg(error));
    if (completion) completion();
}

void ExportSession::run() {
    if (cancelled_) return finishWith(Status::cancelled);
    // exists() follows links and is false for a dangling one, so links need a check of their own.
    if (outputPath_.isEmpty() || QFileInfo(outputPath_).exists() || QFileInfo(outputPath_).isSymLink()) {
        return finishWith(Status::failed, QStringLiteral("The output path is empty or taken"));
    }
    const QFileInfo output(outputPath_);
    // The same folder keeps the rename within one file system. For b.m4a the name is
    // .b.m4a.<uuid>.part, hidden by its dot and distinct for each export.
    const QString temporaryPath = output.absolutePath() + QStringLiteral("/.") + output.fileName() + QLatin1Char('.') +
                                  makeUuidString() + QStringLiteral(".part");
    bool exported = false;
    {
        std::lock_guard lock(mutex_);
        error_.clear();
    }
    switch (preset_) {
        case Preset::passthrough:
            exported = exportPassthrough(temporaryPath);
            break;
        case Preset::fit1920x1080:
            exported = exportFitted(temporaryPath);
            break;
        case Preset::appleM4A:
            exported = exportAppleM4A(temporaryPath);
            break;
    }
    // Tested before the result, because a cancelled exporter also returns false and may have
    // stored a read error. Even an export that was finished by then is discarded.
    if (cancelled_) {
        QFile::remove(temporaryPath);
        return finishWith(Status::cancelled);
    }
    if (!exported) {
        QFile::remove(temporaryPath);
        return finishWith(Status::failed, errorString());
    }
    // QFile::rename never replaces an existing file.
    if (!QFile::rename(temporaryPath, outputPath_)) {
        // A file that appeared at the destination during the export leads here; it stays, and only
        // the temporary one is removed.
        QFile::remove(temporaryPath);
        return finishWith(Status::failed, QStringLiteral("Cannot move the export into place"));
    }
    finishWith(Status::completed);
}

// Copies audio and video packets without decoding, so the quality is unchanged. Range and leading
// silence have no effect here.
bool ExportSession::exportPassthrough(const QString& temporaryPath) {
    // No deadline, only the cancel flag. The guard is declared before the input that is given its
    // address, so it is destroyed after it.
    libav::InterruptGuard guard{std::chrono::steady_clock::time_point::max(), &cancelled_};
    QString error;
    libav::InputPtr input = libav::openMediaFile(inputPath_, &guard, &error);
    if (!input) return fail(error);
    libav::OutputPtr output = makeOutput("mp4", temporaryPath, &error);
    if (!output) return fail(error);
    // Output index for each input stream, -1 for those left out: audio, subtitles, video gives 0,
    // -1, 1.
    std::vector<int> mapping(input->nb_streams, -1);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* in = input->streams[i];
        if (!isCopiedStream(in)) continue;
        const AVStream* out = addCopiedStream(output.get(), in);
        if (!out) return fail(QStringLiteral("Cannot copy a stream"));
        mapping[i] = out->index;
    }
    if (output->nb_streams == 0) return fail(QStringLiteral("The movie has no audio or video"));
    if (!openAndWriteHeader(output.get(), temporaryPath, optimizeForNetworkUse_, &error)) return fail(error);
    const double total = durationSeconds(input.get());
    libav::PacketPtr packet(av_packet_alloc());
    int result = 0;
    // The last read's code outlives the loop, so the end of the file can be told from a read error
    // below.
    while (!cancelled_ && (result = av_read_frame(input.get(), packet.get())) >= 0) {
        const int index = packet->stream_index;
        if (mapping[index] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVStream* in = input->streams[index];
        // Decoding times rise in reading order, while presentation times jump back and forth
        // around B-frames.
        if (total > 0 && packet->dts != AV_NOPTS_VALUE) setProgress(packet->dts * av_q2d(in->time_base) / total);
        if (!writeCopiedPacket(packet.get(), in, output.get(), mapping[index], &error)) return fail(error);
    }
    // Comes before the look at `result`, which may hold an error caused by the cancel itself. No
    // message is needed, as run() reports the cancel.
    if (cancelled_) return false;
    if (result != AVERROR_EOF) return fail(QStringLiteral("Cannot read the movie: %1").arg(libav::errorText(result)));
    if (!writeTrailer(output.get(), &error)) return fail(error);
    return true;
}

// Re-encodes the best video stream as H.264 within Full HD and copies the audio packets. Other
// video streams and all other kinds are left out.
bool ExportSession::exportFitted(const QString& temporaryPath) {
    libav::InterruptGuard guard{std::chrono::steady_clock::time_point::max(), &cancelled_};
    QString error;
    libav::InputPtr input = libav::openMediaFile(inputPath_, &guard, &error);
    if (!input) return fail(error);
    const AVCodec* decoderCodec = nullptr;
    const int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoderCodec, 0);
    if (videoIndex < 0 || !decoderCodec) return fail(QStringLiteral("The movie has no video track"));
    AVStream* videoIn = input->streams[videoIndex];
    libav::CodecContextPtr decoder = openDecoder(decoderCodec, videoIn);
    if (!decoder) return fail(QStringLiteral("Cannot decode the movie"));
    libav::OutputPtr output = makeOutput("mp4", temporaryPath, &error);
    if (!output) return fail(error);
    const QSize size = fittedSize(videoIn->codecpar->width, videoIn->codecpar->height);
    std::unique_ptr<libav::H264Encoder> encoder;
    std::vector<int> mapping(input->nb_streams, -1);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* in = input->streams[i];
        if (static_cast<int>(i) == videoIndex) {
            // With the input stream's time base, decoded timestamps can be handed to the encoder
            // unchanged.
            libav::H264Settings settings{size.width(), size.height(), kFitBitRateBitsPerSecond, kFitFramesPerSecond,
                                         in->time_base};
            encoder = libav::H264Encoder::create(output.get(), settings, &error);
            if (!encoder) return fail(error);
            mapping[i] = encoder->stream()->index;
            continue;
        }
        if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const AVStream* out = addCopiedStream(output.get(), in);
        if (!out) return fail(QStringLiteral("Cannot copy a stream"));
        mapping[i] = out->index;
    }
    if (!openAndWriteHeader(output.get(), temporaryPath, optimizeForNetworkUse_, &error)) return fail(error);

    libav::FrameScaler scaler(encoder->width(), encoder->height());
    const double total = durationSeconds(input.get());
    std::int64_t lastPts = AV_NOPTS_VALUE;
    libav::FramePtr decoded(av_frame_alloc());
    // Takes every frame the decoder has ready, as one packet can yield none or several. Called
    // after each packet and once more after the flush.
    auto encodeDecoded = [&]() -> bool {
        int received = 0;
        while ((received = avcodec_receive_frame(decoder.get(), decoded.get())) >= 0) {
            const std::int64_t pts = decoded->best_effort_timestamp;
            // The encoder needs strictly rising times, so a frame without a time or not later than
            // the last one is dropped: of 0, 512, 512, 1024 the second 512 goes.
            const bool rising = pts != AV_NOPTS_VALUE && (lastPts == AV_NOPTS_VALUE || pts > lastPts);
            if (rising) {
                AVFrame* scaled = scaler.scale(decoded->data, decoded->linesize, decoded->width, decoded->height,
                                               static_cast<AVPixelFormat>(decoded->format));
                if (!scaled) return fail(QStringLiteral("Cannot scale the movie"));
                scaled->pts = pts;
                lastPts = pts;
                if (!encoder->encode(scaled)) return fail(encoder->errorString());
                if (total > 0) setProgress(pts * av_q2d(videoIn->time_base) / total);
            }
            av_frame_unref(decoded.get());
        }
        // EAGAIN asks for another packet and EOF ends the flush; both are normal ways out of the
        // loop.
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            return fail(QStringLiteral("Cannot decode the movie"));
        return true;
    };

    libav::PacketPtr packet(av_packet_alloc());
    int result = 0;
    while (!cancelled_ && (result = av_read_frame(input.get(), packet.get())) >= 0) {
        const int index = packet->stream_index;
        if (index == videoIndex) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            // A damaged packet is skipped and the export goes on; other errors end it. The decoder
            // isn't full here, because encodeDecoded() emptied it after the previous packet.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) return fail(QStringLiteral("Cannot decode the movie"));
            if (!encodeDecoded()) return false;
            continue;
        }
        if (mapping[index] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        if (!writeCopiedPacket(packet.get(), input->streams[index], output.get(), mapping[index], &error))
            return fail(error);
    }
    if (cancelled_) return false;
    if (result != AVERROR_EOF) return fail(QStringLiteral("Cannot read the movie: %1").arg(libav::errorText(result)));
    // A null packet makes the decoder release frames it held for reordering. These must reach the
    // encoder before its finish(), and the encoder's last packets must be written before the
    // trailer.
    avcodec_send_packet(decoder.get(), nullptr);
    if (!encodeDecoded()) return false;
    if (!encoder->finish()) return fail(encoder->errorString());
    if (!writeTrailer(output.get(), &error)) return fail(error);
    return true;
}

// Decodes the best audio stream, converts it to 44.1 kHz stereo, cuts it to the range and encodes
// it as AAC behind the leading silence. All positions are counted in output samples.
bool ExportSession::exportAppleM4A(const QString& temporaryPath) {
    libav::InterruptGuard guard{std::chrono::steady_clock::time_point::max(), &cancelled_};
    QString error;
    libav::InputPtr input = libav::openMediaFile(inputPath_, &guard, &error);
    if (!input) return fail(error);
    const AVCodec* decoderCodec = nullptr;
    const int audioIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoderCodec, 0);
    const std::int64_t silence =
        leadingSilence_.isValid() ? std::max<std::int64_t>(0, leadingSilence_.ticks(kM4ASampleRateHz)) : 0;
    // Silence alone is a valid export: an input without audio then gives a file holding just the
    // silence.
    if ((audioIndex < 0 || !decoderCodec) && silence == 0) return fail(QStringLiteral("The file has no audio track"));

    // The name of libavformat's muxer for M4A files.
    libav::OutputPtr output = makeOutput("ipod", temporaryPath, &error);
    if (!output) return fail(error);
    auto encoder = libav::AudioEncoder::create(output.get(), AV_CODEC_ID_AAC, kM4ASampleRateHz, kM4AChannels,
                                               kM4ABitRateBitsPerSecond, &error);
    if (!encoder) return fail(error);
    if (!openAndWriteHeader(output.get(), temporaryPath, optimizeForNetworkUse_, &error)) return fail(error);
    // Written ahead of any decoded audio, so it pushes the audio back by its length; the range
    // still counts from the start of the input.
    if (!encoder->writeSilence(silence)) return fail(encoder->errorString());

    if (audioIndex >= 0 && decoderCodec) {
        AVStream* audioIn = input->streams[audioIndex];
        libav::CodecContextPtr decoder = openDecoder(decoderCodec, audioIn);
        if (!decoder) return fail(QStringLiteral("Cannot decode the audio"));
        libav::Resampler resampler(kM4ASampleRateHz, kM4AChannels, encoder->sampleFormat());
        // A start of 2 s and a duration of 3 s give a skip of 88200 and a limit of 132300, so the
        // window ends at sample 220500. A limit of -1 means no end, whereas 0 lets nothing
        // through.
        const std::int64_t skip =
            rangeStart_.isValid() ? std::max<std::int64_t>(0, rangeStart_.ticks(kM4ASampleRateHz)) : 0;
        const std::int64_t limit =
            rangeDuration_.isValid() ? std::max<std::int64_t>(0, rangeDuration_.ticks(kM4ASampleRateHz)) : -1;
        const double total = durationSeconds(input.get()) * kM4ASampleRateHz;
        std::int64_t position = 0;  // input samples seen, at the output rate
        const int bytesPerFrame =
            av_get_bytes_per_sample(encoder->sampleFormat()) * (encoder->isPlanar() ? 1 : kM4AChannels);
        bool reachedEnd = false;
        // Passes on the part of a block inside the window. With a skip of 88200, a block from
        // 87500 to 88524 loses its first 700 samples and 324 are written.
        auto take = [&](const libav::Resampler::Output& converted) -> bool {
            const std::int64_t begin = position;
            const std::int64_t end = position + converted.frames;
            position = end;
            if (total > 0) setProgress(static_cast<double>(position) / total);
            const std::int64_t from = std::max(begin, skip);
            std::int64_t to = end;
            if (limit >= 0) to = std::min(to, skip + limit);
            // Once a block touches the window's end, the loops stop instead of decoding the rest
            // of the file.
            if (limit >= 0 && end >= skip + limit) reachedEnd = true;
            // Blocks wholly outside the window end here, as do empty ones, which the resampler
            // returns while it is still filling.
            if (to <= from) return true;
            std::vector<const std::uint8_t*> planes;
            // Works for both layouts: a planar format has one pointer per channel, an interleaved
            // one a single pointer with a wider frame.
            for (const auto& plane : converted.planes) planes.push_back(plane.data() + (from - begin) * bytesPerFrame);
            if (!encoder->write(planes.data(), static_cast<int>(to - from))) return fail(encoder->errorString());
            return true;
        };
        libav::FramePtr decoded(av_frame_alloc());
        auto drainDecoder = [&]() -> bool {
            int received = 0;
            while (!reachedEnd && (received = avcodec_receive_frame(decoder.get(), decoded.get())) >= 0) {
                libav::Resampler::Output converted;
                // extended_data reaches every channel's plane, while data has room for only eight
                // pointers.
                const bool ok = resampler.convert(decoded->extended_data, decoded->nb_samples, decoded->sample_rate,
                                                  decoded->ch_layout.nb_channels,
                                                  static_cast<AVSampleFormat>(decoded->format), converted);
                // The converted samples are a copy, so the frame can be released before either
                // early return.
                av_frame_unref(decoded.get());
                if (!ok) return fail(QStringLiteral("Cannot convert the audio"));
                if (!take(converted)) return false;
            }
            return true;
        };
        libav::PacketPtr packet(av_packet_alloc());
        int result = 0;
        while (!cancelled_ && !reachedEnd && (result = av_read_frame(input.get(), packet.get())) >= 0) {
            if (packet->stream_index == audioIndex) {
                const int sent = avcodec_send_packet(decoder.get(), packet.get());
                if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet.get());
                    return fail(QStringLiteral("Cannot decode the audio"));
                }
                if (!drainDecoder()) {
                    av_packet_unref(packet.get());
                    return false;
                }
            }
            av_packet_unref(packet.get());
        }
        if (cancelled_) return false;
        // With the window full, whatever the decoder and resampler still hold lies past its end,
        // and `result` needn't be the end of the file.
        if (!reachedEnd) {
            if (result != AVERROR_EOF)
                return fail(QStringLiteral("Cannot read the audio: %1").arg(libav::errorText(result)));
            avcodec_send_packet(decoder.get(), nullptr);
            if (!drainDecoder()) return false;
            // The resampler's tail follows the decoder's last frames, so it is drained after them.
            // It goes through take() too, as it may cross the window's end.
            if (!reachedEnd && !take(resampler.drain())) return false;
        }
    }
    // Catches a cancel during the final drain, and in the silence-only case, which skips the block
    // above.
    if (cancelled_) return false;
    if (!encoder->finish()) return fail(encoder->errorString());
    if (!writeTrailer(output.get(), &error)) return fail(error);
    return true;
}

}  // namespace plat
