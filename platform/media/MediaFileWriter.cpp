/*
 * Encodes video frames or sound from sample buffers into a new MOV, M4A or WAVE file on a thread
 * of its own. The calls go in order: create, startWriting, startSession, append, finishWriting. An
 * append only queues a buffer; run() takes items off the queue and hands each to the Encoder,
 * which converts, encodes and muxes it, and a finish waits in the same queue behind the buffers
 * before it. The mutex guards the status, the flags and the queue, and one condition variable
 * tells both sides of changes. Failure and cancelling delete the file, while a full disk still
 * lets it be ended.
 */
#include "platform/media/MediaFileWriter.h"

#include "platform/core/Logger.h"
#include "platform/media/AudioEncoding.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/ReservedOutputFile.h"
#include "platform/media/VideoEncoding.h"

#include <QFile>
#include <QFileInfo>

namespace plat {
namespace {

// A function's static is built once, on first use, even when the caller's thread and the writer
// thread get here together.
const Logger& log() {
    static const Logger logger = Logger::forCategory(QStringLiteral("MediaFileWriter"));
    return logger;
}

// These are libavformat's short names, which pick the muxer in startWriting; "ipod" is the one
// that writes M4A.
const char* muxerName(MediaFileWriter::FileType type) {
    switch (type) {
        case MediaFileWriter::FileType::quickTimeMovie:
            return "mov";
        case MediaFileWriter::FileType::appleM4A:
            return "ipod";
        case MediaFileWriter::FileType::wave:
            return "wav";
    }
    return "mov";
}

const char* statusName(MediaFileWriter::Status status) {
    switch (status) {
        case MediaFileWriter::Status::unknown:
            return "unknown";
        case MediaFileWriter::Status::writing:
            return "writing";
        case MediaFileWriter::Status::completed:
            return "completed";
        case MediaFileWriter::Status::failed:
            return "failed";
        case MediaFileWriter::Status::cancelled:
            return "cancelled";
    }
    return "unknown";
}

}  // namespace

// Everything the writer thread owns while the file is being written.
struct MediaFileWriter::Encoder {
    std::unique_ptr<libav::ReservedOutputFile> file;  // the output's own; outlives it
    libav::OutputPtr output;
    std::unique_ptr<libav::H264Encoder> video;
    std::unique_ptr<libav::FrameScaler> scaler;
    std::unique_ptr<libav::AudioEncoder> audio;
    std::unique_ptr<libav::Resampler> resampler;
    // Time zero of the file: each buffer's position is its own time less this one.
    MediaTime sessionStart = MediaTime::invalid();
    // Starts below zero so that a first frame exactly at the session's start, tick 0, counts as
    // later than the last.
    std::int64_t lastVideoTicks = -1;
    // The pixels the scaler's picture was converted from. A screen that did not change comes as
    // the same pixels again (an idle frame shares the last complete frame's), and its picture is
    // encoded once more without converting it again: the encoder copies each picture it is given,
    // so the scaler's picture still holds it. A screen that changed in a few rows names the
    // picture it differs from: when that is the one converted last, only those rows are
    // converted again; after any other (a frame dropped or left out between them) all of it.
    std::weak_ptr<VideoPayload> convertedPayload;
    std::uint64_t convertedSerial = 0;
    // Borrowed from the scaler and valid only as long as its last picture is; null until a
    // conversion has succeeded.
    AVFrame* converted = nullptr;
    QString error;

    // Both return false only on an error, with its text in `error`; a buffer that is left out on
    // purpose counts as written.
    bool writeVideo(const SampleBuffer& buffer);
    bool writeAudio(const SampleBuffer& buffer);
    // `drain`: the encoders hand over the frames they still hold first.
    bool finish(bool drain);
};

bool MediaFileWriter::Encoder::writeVideo(const SampleBuffer& buffer) {
    const auto& payload = buffer.video();
    if (!payload) return true;
    // Time since the session's start in units of the encoder's time base: with a denominator of
    // 90000, a frame half a second in gets tick 45000.
    const std::int64_t ticks = (buffer.presentationTime() - sessionStart).ticks(video->timeBase().den);
    // Before the session, or not after the last frame (the encoder needs rising times).
    if (ticks < 0 || ticks <= lastVideoTicks) return true;
    const std::uint8_t* planes[4] = {payload->data, nullptr, nullptr, nullptr};
    const int linesizes[4] = {payload->stride, 0, 0, 0};
    // The weak pointer keeps no pixels alive, and comparing through lock() is what makes the match
    // sound: once the old payload is gone it gives null, so a new payload at the same address is
    // not mistaken for it.
    AVFrame* frame = converted && convertedPayload.lock() == payload ? converted : nullptr;
    if (!frame) {
        // A serial of 0 names no earlier picture, so it must not match the initial convertedSerial
        // of 0. For example, after converting serial 7, a payload changed since 7 has its changed
        // rows converted; one changed since 8 is converted whole.
        const bool followsConverted =
            converted && payload->changedSinceSerial != 0 && payload->changedSinceSerial == convertedSerial;
        frame = followsConverted ? scaler->scaleRows(planes, linesizes, payload->width, payload->height,
                                                     AV_PIX_FMT_BGR0, payload->changedRows)
                                 : scaler->scale(planes, linesizes, payload->width, payload->height, AV_PIX_FMT_BGR0);
        // Recorded even when the conversion failed: `converted` is then null, which forces a whole
        // conversion next time.
        convertedPayload = payload;
        convertedSerial = payload->serial;
        converted = frame;
    }
    if (!frame) {
        error = QStringLiteral("Cannot convert a %1×%2 frame").arg(payload->width).arg(payload->height);
        return false;
    }
    // Set for a reused picture too, since it still carries the time of its previous encoding.
    frame->pts = ticks;
    lastVideoTicks = ticks;
    if (!video->encode(frame)) {
        error = video->errorString();
        return false;
    }
    return true;
}

// Places sound by its time stamp: a gap is filled with silence, an overlap is cut from the
// buffer's start, and a small deviation is ignored so that the samples stay contiguous.
bool MediaFileWriter::Encoder::writeAudio(const SampleBuffer& buffer) {
    const auto& payload = buffer.audio();
    if (!payload || payload->frames <= 0) return true;
    const int rate = audio->sampleRate();
    // The buffer's place in output samples: at 48000 Hz, a buffer 1.5 seconds into the session
    // starts at sample 72000.
    const std::int64_t startSample = (buffer.presentationTime() - sessionStart).ticks(rate);
    // Where the next sample would land: what the resampler still holds has been taken in but not
    // yet written, so it counts as well.
    const std::int64_t expected = audio->samplesWritten() + resampler->delay();
    // Sources stamp buffers with a little jitter; only a real gap or overlap moves samples.
    const std::int64_t tolerance = expected == 0 ? 0 : rate / 50;
    // At 48000 Hz the tolerance is 960 samples (20 ms). With 48000 expected, a start at 48500 is
    // left alone, while one at 50000 gets 2000 samples of silence first. Before anything is
    // written the tolerance is 0, so a late first buffer keeps its exact offset.
    if (startSample > expected + tolerance && !audio->writeSilence(startSample - expected)) {
        error = audio->errorString();
        return false;
    }
    std::vector<const std::uint8_t*> in;
    // One pointer a plane: planar sound has a plane for each channel, interleaved sound a single
    // one.
    for (const auto& plane : payload->planes) in.push_back(plane.data());
    libav::Resampler::Output converted;
    if (!resampler->convert(in.data(), static_cast<int>(payload->frames), payload->format.sampleRate,
                            payload->format.channels, libav::sampleFormatOf(payload->format), converted)) {
        error = QStringLiteral("Cannot convert the audio format");
        return false;
    }
    // With 48000 expected and a start at 46000, 2000 samples are dropped. A first buffer that
    // begins 480 samples before the session has a start of -480 and loses those 480.
    std::int64_t skip = startSample < expected - tolerance ? expected - startSample : 0;
    // An overlap longer than the buffer drops all of it, and never moves the pointers past its
    // end.
    skip = std::min<std::int64_t>(skip, converted.frames);
    // Bytes to step over in one plane for each skipped sample: 16-bit stereo takes 4 when
    // interleaved, but 2 in each plane when planar.
    const int bytesPerFrame =
        av_get_bytes_per_sample(audio->sampleFormat()) * (audio->isPlanar() ? 1 : audio->channels());
    std::vector<const std::uint8_t*> out;
    for (const auto& plane : converted.planes) out.push_back(plane.data() + skip * bytesPerFrame);
    if (!audio->write(out.data(), converted.frames - static_cast<int>(skip))) {
        error = audio->errorString();
        return false;
    }
    return true;
}

// The order matters: the encoders' last packets must reach the muxer before the trailer, and the
// trailer must be written before the file closes. Without `drain` the trailer describes just the
// packets already written.
bool MediaFileWriter::Encoder::finish(bool drain) {
    if (drain && video && !video->finish()) {
        error = video->errorString();
        return false;
    }
    if (drain && audio) {
        // The resampler's tail goes in before the encoder is flushed, because an encoder takes no
        // more samples after its flush.
        libav::Resampler::Output rest = resampler->drain();
        std::vector<const std::uint8_t*> pointers;
        for (const auto& plane : rest.planes) pointers.push_back(plane.data());
        if (!audio->write(pointers.data(), rest.frames) || !audio->finish()) {
            error = audio->errorString();
            return false;
        }
    }
    if (const int result = av_write_trailer(output.get()); result < 0) {
        error = QStringLiteral("Cannot finish the file: %1").arg(libav::errorText(result));
        return false;
    }
    // The I/O context belongs to `file`, so the muxer's context must not keep pointing at it once
    // it is closed.
    output->pb = nullptr;
    // Closing can fail as well, and then the whole finish counts as failed.
    return file->close(&error);
}

// Only checks the arguments; nothing touches the disk until startWriting. Returns null with the
// reason when they do not fit.
std::unique_ptr<MediaFileWriter> MediaFileWriter::create(const QString& path, FileType type, Settings settings,
                                                         QString* error) {
    QString ignored;
    // Lets the checks below write a reason whether or not the caller wants one.
    QString& reason = error ? *error : ignored;
    const bool isVideo = std::holds_alternative<VideoSettings>(settings);
    // Video settings go with a QuickTime movie and sound settings with M4A or WAVE; either
    // mismatch makes the two sides differ.
    if (isVideo != (type == FileType::quickTimeMovie)) {
        reason = QStringLiteral("The settings do not suit the file type");
        return nullptr;
    }
    if (const auto* video = std::get_if<VideoSettings>(&settings); video && (video->width <= 0 || video->height <= 0)) {
        reason = QStringLiteral("The video size %1×%2 is not valid").arg(video->width).arg(video->height);
        return nullptr;
    }
    if (const auto* audio = std::get_if<AudioSettings>(&settings);
        audio && (audio->sampleRate <= 0 || audio->channels <= 0)) {
        reason = QStringLiteral("The audio settings are not valid");
        return nullptr;
    }
    // exists() follows links and so says no for a link that leads nowhere; isSymLink() catches
    // that one. An occupied path must be refused here because a failed or cancelled writing
    // removes whatever lies at the path.
    if (path.isEmpty() || QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        reason = QStringLiteral("A file already exists at the output path");
        return nullptr;
    }
    return std::unique_ptr<MediaFileWriter>(new MediaFileWriter(path, type, std::move(settings)));
}

MediaFileWriter::MediaFileWriter(QString path, FileType type, Settings settings)
    : path_(std::move(path)), type_(type), settings_(std::move(settings)) {}

MediaFileWriter::~MediaFileWriter() {
    // A thread cannot join itself, so this case must come before the join below.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own completion: the thread is about to end by itself.
        thread_.detach();
        return;
    }
    bool finishing = false;
    Status status = Status::unknown;
    {
        std::lock_guard lock(mutex_);
        finishing = finishing_;
        status = status_;
    }
    // A writer dropped in the middle leaves no partial file, whereas one asked to finish is left
    // to do so and the join waits for it.
    if (!finishing && status == Status::writing) cancelWriting();
    {
        // A failed writer's thread still waits for work; a finishing one ends by itself.
        std::lock_guard lock(mutex_);
        if (!finishing_) {
            cancelRequested_ = true;
            changed_.notify_all();
        }
    }
    if (thread_.joinable()) thread_.join();
}

// Read once, when startWriting writes the header; a later change has no effect on the file.
void MediaFileWriter::setShouldOptimizeForNetworkUse(bool optimize) {
    std::lock_guard lock(mutex_);
    optimizeForNetworkUse_ = optimize;
}

// Decides what append does when the queue is full: true refuses the buffer at once, false blocks
// until there is room.
void MediaFileWriter::setExpectsMediaDataInRealTime(bool realTime) {
    std::lock_guard lock(mutex_);
    realTime_ = realTime;
}

// Takes the mutex through status(), so a caller must have released it first or it would deadlock.
void MediaFileWriter::logWrongStatus(const char* operation) const {
    log().error(QStringLiteral("%1 ignored: the writer's status is %2")
                    .arg(QLatin1String(operation), QLatin1String(statusName(status()))));
}

// Builds the muxer, the encoder and the reserved file, writes the header and only then starts the
// thread. Works once, from the unknown status; a failure on the way sets the failed status, and
// the local `encoder` frees what was built so far.
bool MediaFileWriter::startWriting() {
    libav::quietLibraryLog();
    if (status() != Status::unknown) {
        logWrongStatus("startWriting");
        return false;
    }
    auto encoder = std::make_unique<Encoder>();
    QString error;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, muxerName(type_), libav::fileUrl(path_).constData()) < 0 ||
        !raw) {
        fail(QStringLiteral("Cannot create the %1 muxer").arg(QLatin1String(muxerName(type_))));
        return false;
    }
    // Owned from here on, so each early return below frees the context.
    encoder->output.reset(raw);
    if (const auto* video = std::get_if<VideoSettings>(&settings_)) {
        libav::H264Settings h264{
            video->width, video->height, video->averageBitRate, video->expectedFrameRate, {1, 90000}};
        encoder->video = libav::H264Encoder::create(raw, h264, &error);
        // Sized by the encoder rather than the settings, so that the scaled pictures match what
        // the encoder takes even if it adjusted the size.
        if (encoder->video)
            encoder->scaler = std::make_unique<libav::FrameScaler>(encoder->video->width(), encoder->video->height());
    } else {
        const auto& audio = std::get<AudioSettings>(settings_);
        const AVCodecID codec = type_ == FileType::wave ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_AAC;
        encoder->audio =
            libav::AudioEncoder::create(raw, codec, audio.sampleRate, audio.channels, audio.bitRate, &error);
        if (encoder->audio) {
            encoder->resampler =
                std::make_unique<libav::Resampler>(audio.sampleRate, audio.channels, encoder->audio->sampleFormat());
        }
    }
    if (!encoder->video && !encoder->audio) {
        fail(error);
        return false;
    }
    bool noRoom = false;
    // A WAVE file has no index: ending it only rewrites its header.
    encoder->file = libav::ReservedOutputFile::create(path_, raw, type_ != FileType::wave, &error, &noRoom);
    if (!encoder->file) {
        fail(error);
        // Comes after fail() so that the handler, called from here, already finds the failed
        // status and its error.
        if (noRoom) runOutOfRoom();
        return false;
    }
    // The muxer writes through the reserved file, and the custom I/O flag tells OutputFree to
    // leave closing it to its owner.
    raw->pb = encoder->file->io();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Once the disk is full the room held back is for the file's end: a packet it would take is
    // left out whole (the encoders' last frames, drained at the finish, among them), and the file
    // ends with the packets before it.
    const libav::PacketGate gate = [file = encoder->file.get()](std::int64_t bytes) {
        return file->holdRoomFor(bytes);
    };
    if (encoder->video) encoder->video->setPacketGate(gate);
    if (encoder->audio) encoder->audio->setPacketGate(gate);
    AVDictionary* options = nullptr;
    bool optimize = false;
    {
        std::lock_guard lock(mutex_);
        optimize = optimizeForNetworkUse_;
    }
    // Has the MP4-family muxers move the index to the front when the file is ended, so that
    // playback can begin before the whole file has arrived.
    if (optimize && type_ != FileType::wave) av_dict_set(&options, "movflags", "+faststart", 0);
    const int result = avformat_write_header(raw, &options);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (result < 0) {
        // Asked before the reset, which destroys the file object that knows the answer.
        noRoom = encoder->file->isOutOfRoom();
        encoder.reset();
        removeFile();
        fail(QStringLiteral("Cannot start writing: %1").arg(libav::errorText(result)));
        if (noRoom) runOutOfRoom();
        return false;
    }
    // The encoder and the writing status are both in place before the thread starts: run() passes
    // over buffers when either is absent.
    encoder_ = std::move(encoder);
    {
        std::lock_guard lock(mutex_);
        status_ = Status::writing;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// Takes effect once for a writer; a second call, an invalid time or any status but writing is
// logged and changes nothing.
void MediaFileWriter::startSession(MediaTime start) {
    {
        std::lock_guard lock(mutex_);
        if (status_ == Status::writing && !sessionStarted_ && start.isValid()) {
            sessionStarted_ = true;
            encoder_->sessionStart = start;  // read by the thread only after the first append
            return;
        }
    }
    logWrongStatus("startSession");
}

// The caller holds the mutex. Only buffers count, so a queued finish takes no place from them.
bool MediaFileWriter::queueIsFull() const {
    const int capacity = type_ == FileType::quickTimeMovie ? kVideoQueueFrames : kAudioQueueBuffers;
    int buffers = 0;
    for (const auto& item : queue_) buffers += item.kind == Item::Kind::buffer;
    return buffers >= capacity;
}

bool MediaFileWriter::isReadyForMoreMediaData() const {
    std::lock_guard lock(mutex_);
    return status_ == Status::writing && sessionStarted_ && !markedFinished_ && !outOfRoom_ && !queueIsFull();
}

// Returns whether the buffer was queued, not whether it was written: an encoding error shows
// later, in the status.
bool MediaFileWriter::append(const SampleBuffer& buffer) {
    std::unique_lock lock(mutex_);
    if (status_ != Status::writing || !sessionStarted_ || markedFinished_) {
        lock.unlock();
        logWrongStatus("append");
        return false;
    }
    if (outOfRoom_) return false;  // expected until the owner stops: not worth a line each time
    if (!buffer.isValid() || buffer.isVideo() != (type_ == FileType::quickTimeMovie)) {
        lock.unlock();
        log().error(QStringLiteral("append ignored: the buffer does not suit the writer"));
        return false;
    }
    if (realTime_) {
        if (queueIsFull()) return false;
    } else {
        // Taking an item, failing, cancelling and running out of room each notify, so a blocked
        // caller wakes for all of them; the check after the wait tells a free place from an ended
        // writing.
        changed_.wait(
            lock, [this] { return !queueIsFull() || status_ != Status::writing || cancelRequested_ || outOfRoom_; });
        if (status_ != Status::writing || cancelRequested_ || outOfRoom_) return false;
    }
    queue_.push_back(Item{Item::Kind::buffer, buffer, {}});
    changed_.notify_all();
    return true;
}

// Refuses further buffers, but those queued are still written and the file stays open until
// finishWriting.
void MediaFileWriter::markAsFinished() {
    std::lock_guard lock(mutex_);
    markedFinished_ = true;
}

// The completion runs on the writer thread once the file is ended or has failed, or on the
// cancelling thread if a cancel comes first. When the writer is not writing, or a finish is
// already queued, it runs at once on the caller's thread. It is called without the mutex, so it
// may ask for the status.
void MediaFileWriter::finishWriting(std::function<void()> completion) {
    {
        std::lock_guard lock(mutex_);
        if (status_ == Status::writing && !finishing_) {
            finishing_ = true;
            markedFinished_ = true;
            queue_.push_back(Item{Item::Kind::finish, {}, std::move(completion)});
            changed_.notify_all();
            return;
        }
    }
    logWrongStatus("finishWriting");
    if (completion) completion();
}

// Must not be called on the writer thread, for instance from the out-of-room handler: that thread
// would wait for work only it can do.
void MediaFileWriter::finishWritingAndWait() {
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    // The callback uses this function's locals by reference; notifying while it holds doneMutex
    // keeps the waiter from returning and destroying them too early.
    finishWriting([&] {
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
}

// Ends the writing without a file. A writer that never started merely changes status, and the
// thread notices the request between items, so a buffer being encoded is finished first.
void MediaFileWriter::cancelWriting() {
    {
        std::lock_guard lock(mutex_);
        if (status_ == Status::unknown) {
            status_ = Status::cancelled;
            return;
        }
        if (status_ != Status::writing) {
            // completed, failed or cancelled already
        } else {
            cancelRequested_ = true;
            changed_.notify_all();
        }
    }
    if (status() != Status::writing) {
        logWrongStatus("cancelWriting");
        return;
    }
    // From the writer thread itself, as in the out-of-room handler, there is nothing to join:
    // run() uses the encoder no more after that handler and leaves its loop on the next turn.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    {
        // A finish that was already running when the cancel came has ended the writing.
        std::lock_guard lock(mutex_);
        if (status_ != Status::writing) return;
    }
    // The thread no longer uses the encoder here, so no lock is needed; the file is closed before
    // it is removed.
    encoder_.reset();
    removeFile();
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        status_ = Status::cancelled;
        for (auto& item : queue_) {
            // Moved out under the lock but called after it, since the callback may call back into
            // the writer.
            if (item.kind == Item::Kind::finish) completion = std::move(item.completion);
        }
        queue_.clear();
        changed_.notify_all();
    }
    // A finish that was waiting still hears that it is over.
    if (completion) completion();
}

MediaFileWriter::Status MediaFileWriter::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

QString MediaFileWriter::errorString() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Both sizes are those of the encoded picture after evenDown, which may differ from the settings;
// 0 for a sound file.
int MediaFileWriter::outputWidth() const {
    const auto* video = std::get_if<VideoSettings>(&settings_);
    return video ? libav::evenDown(video->width) : 0;
}

int MediaFileWriter::outputHeight() const {
    const auto* video = std::get_if<VideoSettings>(&settings_);
    return video ? libav::evenDown(video->height) : 0;
}

// The writer thread's loop. It ends on a cancel, which goes before anything still queued, or after
// a finish.
void MediaFileWriter::run() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || cancelRequested_; });
            if (cancelRequested_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            // A place in the queue is free now, which an append may be waiting for.
            changed_.notify_all();
        }
        if (item.kind == Item::Kind::finish) {
            finishOnThread(item.completion);
            return;
        }
        // After a failure or a full disk the queue is still emptied without writing, so that a
        // finish already in it is reached and its completion runs.
        if (status() != Status::writing || !encoder_ || ranOutOfRoom()) continue;
        const bool written =
            item.buffer.isVideo() ? encoder_->writeVideo(item.buffer) : encoder_->writeAudio(item.buffer);
        const bool noRoom = encoder_->file->isOutOfRoom();
        if (!written) {
            // Even the room held back did not do: the file cannot be ended.
            const QString error = encoder_->error;
            // The file is closed and gone before fail() publishes the status, so whoever sees
            // "failed" finds no partial file.
            encoder_.reset();
            removeFile();
            fail(error);
        }
        // A buffer can count as written although the disk is full, because the gate only left its
        // packets out. The status then stays writing and the file can still be finished.
        if (noRoom) runOutOfRoom();
    }
}

// Acts once, however often it is reached. The handler is copied under the lock and called outside
// it, so it may use the writer.
void MediaFileWriter::runOutOfRoom() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (outOfRoom_) return;
        outOfRoom_ = true;
        // What waits cannot be written any more; a finish that waits still comes.
        std::erase_if(queue_, [](const Item& item) { return item.kind == Item::Kind::buffer; });
        changed_.notify_all();
        handler = outOfRoomHandler_;
    }
    log().error(QStringLiteral("The disk is full: %1 takes nothing more").arg(path_));
    if (handler) handler();
}

// Set it before startWriting to hear of a disk that is full from the start; a handler set after
// the room ran out is not called.
void MediaFileWriter::setOutOfRoomHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    outOfRoomHandler_ = std::move(handler);
}

bool MediaFileWriter::ranOutOfRoom() const {
    std::lock_guard lock(mutex_);
    return outOfRoom_;
}

// Without an encoder the writing failed earlier and only the completion is left to run, with the
// status still failed.
void MediaFileWriter::finishOnThread(const std::function<void()>& completion) {
    if (encoder_) {
        // Out of room, what the encoders still hold is left out: the room held back is for the index.
        const bool finished = encoder_->finish(/*drain=*/!ranOutOfRoom());
        const QString error = encoder_->error;
        // Everything is released before the status says completed, so the file is closed by the
        // time anyone sees that.
        encoder_.reset();
        if (finished) {
            std::lock_guard lock(mutex_);
            status_ = Status::completed;
        } else {
            removeFile();
            fail(error);
        }
    }
    // Must stay the last step: the completion may destroy the writer, and neither this method nor
    // run() touches a member after it.
    if (completion) completion();
}

// Takes the mutex itself, so it is called without it; the notification wakes an append blocked on
// a full queue.
void MediaFileWriter::fail(const QString& error) {
    {
        std::lock_guard lock(mutex_);
        status_ = Status::failed;
        error_ = error;
        changed_.notify_all();
    }
    log().error(QStringLiteral("Writing failed: %1").arg(error));
}

void MediaFileWriter::removeFile() const { QFile::remove(path_); }

}  // namespace plat
