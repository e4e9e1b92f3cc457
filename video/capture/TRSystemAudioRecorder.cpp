/*
 * Captures system audio into an intermediate WAVE file and, after the stop, exports it aligned
 * with the movie. Public calls set atomic flags or pause marks and hand the real work to one
 * serial queue, where startCapture opens the writer and stream, handleBuffer appends sound, and
 * finish closes and exports. The writer, the stream and the written times belong to that queue,
 * while the paths and the delegate handle are shared under the mutex. Messages to the delegate are
 * posted to the main thread. A recorder serves one recording: once stopped or discarded, it
 * ignores a new start.
 */
#include "video/capture/TRSystemAudioRecorder.h"

#include "platform/audio/AudioCapture.h"
#include "platform/capture/CaptureSession.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/media/MediaFileWriter.h"
#include "video/capture/AlignedAudioExport.h"
#include "video/shell/Constants.h"
#include "video/shell/TRUUID.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace tarvo::video {

namespace {

const plat::Logger& logger() {
    static const plat::Logger instance = plat::Logger::forCategory(QStringLiteral("TRSystemAudioRecorder"));
    return instance;
}

}  // namespace

// The delegate owns this cell for its whole life, so a weak handle to it expires when the delegate
// is destroyed.
TRSystemAudioRecorderDelegate::TRSystemAudioRecorderDelegate()
    : self_(std::make_shared<TRSystemAudioRecorderDelegate*>(this)) {}

TRSystemAudioRecorderDelegate::~TRSystemAudioRecorderDelegate() = default;

TRSystemAudioRecorderImpl::TRSystemAudioRecorderImpl() : TRSystemAudioRecorderImpl(Dependencies{}) {}

// Fills in what the caller left empty, so later code uses displayExists and the clock without
// checking them. Only the clock's pointer is kept, so a clock passed in must outlive the recorder.
TRSystemAudioRecorderImpl::TRSystemAudioRecorderImpl(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    if (dependencies_.outputDirectory.isEmpty()) dependencies_.outputDirectory = Constants::videosDirectory();
    if (!dependencies_.displayExists) {
        dependencies_.displayExists = [](std::uint32_t displayID) {
            return plat::capture::ScreenInput::forDisplay(displayID) != nullptr;
        };
    }
    if (!dependencies_.clock) dependencies_.clock = &plat::HostClock::shared();
}

TRSystemAudioRecorderImpl::~TRSystemAudioRecorderImpl() {
    isStopped_ = true;
    // Waiting here lets work already queued, which uses this object, run before the fields go
    // away. No finish message is sent from here.
    queue_.sync([this] {
        if (stream_) stream_->stop();
        stream_.reset();
        // A recording never stopped leaves no half-written file behind.
        if (writer_ && writer_->status() == plat::MediaFileWriter::Status::writing) writer_->cancelWriting();
    });
}

void TRSystemAudioRecorderImpl::setDelegate(TRSystemAudioRecorderDelegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate ? delegate->weakReference() : std::weak_ptr<TRSystemAudioRecorderDelegate*>();
}

std::optional<QString> TRSystemAudioRecorderImpl::systemAudioFilePath() const {
    std::lock_guard lock(mutex_);
    return systemAudioFilePath_;
}

std::optional<QString> TRSystemAudioRecorderImpl::wavePath() const {
    std::lock_guard lock(mutex_);
    return wavePath_;
}

bool TRSystemAudioRecorderImpl::isCapturing() const {
    bool capturing = false;
    // stream_ belongs to the queue, so it is read there; the call therefore waits for work queued
    // earlier, an export included.
    const_cast<plat::SerialQueue&>(queue_).sync([&] { capturing = stream_ && stream_->isRunning(); });
    return capturing;
}

void TRSystemAudioRecorderImpl::start(QScreen* /*screen*/, std::uint32_t displayID, bool isRecording) {
    if (isStopped_) return;
    isRecording_ = isRecording;
    // The sound server and the X server are asked on the recorder's queue, never on the caller's.
    queue_.async([this, displayID] { startCapture(displayID); });
}

// An early return leaves the writer and the path as they are; the later finish or discard clears
// them up.
void TRSystemAudioRecorderImpl::startCapture(std::uint32_t displayID) {
    if (writer_ || isStopped_) return;  // started once already, or stopped before it began
    QDir().mkpath(dependencies_.outputDirectory);
    const QString wave = QDir(dependencies_.outputDirectory).filePath(TRUUID::UUID().UUIDString() + ".wav");
    QString error;
    writer_ = plat::MediaFileWriter::create(wave, plat::MediaFileWriter::FileType::wave,
                                            plat::MediaFileWriter::AudioSettings{kSampleRateHz, kChannels}, &error);
    if (!writer_) {
        logger().error(QStringLiteral("The system audio file cannot be made: %1").arg(error));
        return;
    }
    writer_->setOutOfRoomHandler([this] {
        tellDelegate(
            [this](TRSystemAudioRecorderDelegate& delegate) { delegate.systemAudioRecorderRanOutOfRoom(*this); });
    });
    {
        // Published only once the writer exists, because finish and discard take this path as the
        // file to remove.
        std::lock_guard lock(mutex_);
        wavePath_ = wave;
    }
    // From here on writer_ is set, so another start does nothing even if this one fails below.
    if (!dependencies_.displayExists(displayID)) {
        logger().error(QStringLiteral("No display has the identifier %1; no system audio is recorded").arg(displayID));
        return;
    }
    // A stop that came while the display was looked up wins: nothing starts.
    if (isStopped_) return;
    if (!writer_->startWriting()) {
        logger().error(QStringLiteral("The system audio file cannot be written: %1").arg(writer_->errorString()));
        return;
    }
    plat::audio::AudioCaptureStream::Options options;
    // A monitor named outright is recorded as any source is; else the default sink's.
    options.source = dependencies_.monitorDeviceID.isEmpty() ? plat::audio::AudioCaptureStream::Source::systemAudio
                                                             : plat::audio::AudioCaptureStream::Source::microphone;
    options.deviceID = dependencies_.monitorDeviceID;
    options.excludeCurrentProcess = false;  // this program's own sounds are part of the recording
    options.format = plat::AudioFormat{kSampleRateHz, kChannels, plat::SampleFormat::s16, true};
    stream_ = std::make_unique<plat::audio::AudioCaptureStream>();
    // The buffer is captured by value because it is handled on the queue after the callback has
    // returned. A stream that fails later is only logged: what was written stays, and the
    // recording still ends through stop.
    const bool started = stream_->start(
        options, [this](const plat::SampleBuffer& buffer) { queue_.async([this, buffer] { handleBuffer(buffer); }); },
        [](const QString& message) { logger().error(QStringLiteral("System audio stopped: %1").arg(message)); },
        &error);
    if (!started) {
        logger().error(QStringLiteral("System audio capture did not start: %1").arg(error));
        // The writer stays open with no first written time, so finish deletes the WAVE and reports
        // without a file.
        stream_.reset();
    }
}

void TRSystemAudioRecorderImpl::handleBuffer(const plat::SampleBuffer& buffer) {
    if (!writer_ || !buffer.isAudio()) return;
    // Sound captured during a pause is left out, as the movie leaves the pause out.
    for (const plat::SampleBuffer& part : plat::capture::writableAudio(buffer, spans_)) {
        const plat::MediaTime written = part.presentationTime();
        // A part that starts before the written end is dropped whole, not trimmed. After a part at
        // 2.0 s lasting 0.5 s the end is 2.5 s, so a part at 2.4 s is skipped and one at 2.5 s is
        // taken.
        if (written < endOfWrittenTime_) continue;
        // Silence keeps the part's frame count and time, so switching the sound off does not shift
        // what follows.
        const plat::SampleBuffer toWrite =
            isRecording_
                ? part
                : plat::SampleBuffer(plat::AudioPayload::silence(part.audio()->format, part.audio()->frames), written);
        // The first part fixes where the file begins; finish measures the movie's start against
        // this same time.
        if (!firstWrittenTime_) {
            firstWrittenTime_ = written;
            writer_->startSession(written);
        }
        // The end moves only after a successful append, so a refused part does not count as
        // written.
        if (writer_->isReadyForMoreMediaData() && writer_->append(toWrite))
            endOfWrittenTime_ = written + toWrite.length();
    }
}

void TRSystemAudioRecorderImpl::pause() { spans_.pause(dependencies_.clock->now()); }

void TRSystemAudioRecorderImpl::resume() { spans_.resume(dependencies_.clock->now()); }

void TRSystemAudioRecorderImpl::stop(std::optional<plat::MediaTime> videoRecordingStartedAt) {
    // The exchange tests and sets in one step, so two callers at once cannot both queue a finish.
    // A stop before any start still gets here and sends its message.
    if (isStopped_.exchange(true)) return;  // the finish message goes out once
    isRecording_ = false;
    queue_.async([this, videoRecordingStartedAt] { finish(videoRecordingStartedAt); });
}

void TRSystemAudioRecorderImpl::discard() {
    isStopped_ = true;  // a stop after this sends nothing
    isRecording_ = false;
    // Behind a finish already queued, so its export is done and its file can go too.
    queue_.sync([this] {
        // The stream is stopped before the writer is cancelled, so no source is left running for a
        // deleted file.
        if (stream_) stream_->stop();
        stream_.reset();
        if (writer_ && writer_->status() == plat::MediaFileWriter::Status::writing) writer_->cancelWriting();
        std::optional<QString> wave, exported;
        {
            std::lock_guard lock(mutex_);
            wave = wavePath_;
            // Cleared along with the deletion, so systemAudioFilePath no longer names a file that
            // is gone.
            exported = std::exchange(systemAudioFilePath_, std::nullopt);
        }
        if (wave) QFile::remove(*wave);
        if (exported) QFile::remove(*exported);
    });
}

// Runs on the queue behind a startCapture already given to it, so it sees whatever that one
// managed to open.
void TRSystemAudioRecorderImpl::finish(std::optional<plat::MediaTime> videoRecordingStartedAt) {
    if (stream_) stream_->stop();
    stream_.reset();
    const std::optional<QString> wave = wavePath();
    // Taken before finishing, which moves the status on from writing. It is false when writing
    // never began, and such a writer is not asked to finish.
    const bool written = writer_ && writer_->status() == plat::MediaFileWriter::Status::writing;
    if (written) {
        writer_->markAsFinished();
        writer_->finishWritingAndWait();
    }
    std::optional<QString> exported;
    if (written && writer_->status() == plat::MediaFileWriter::Status::completed && firstWrittenTime_ &&
        videoRecordingStartedAt && wave) {
        // The movie's start on the written timeline: pauses before it do not count.
        const auto movieOffset = spans_.pausedOffset(*videoRecordingStartedAt).value_or(plat::MediaTime::zero());
        // If pausedOffset gives 2 s for a first frame at 10 s, the sound is lined up with 8 s;
        // without an offset it is lined up with 10 s.
        const auto alignment = AudioAlignment::between(*firstWrittenTime_, *videoRecordingStartedAt - movieOffset,
                                                       std::nullopt, kSampleRateHz);
        const QFileInfo info(*wave);
        exported = exportAlignedAudio(*wave, info.dir().filePath(info.completeBaseName() + ".m4a"), alignment);
    } else if (wave) {
        // Nothing to line up with or nothing recorded: the intermediate serves nobody.
        QFile::remove(*wave);
    }
    {
        // Stored before the message goes out, so the delegate can read the path when it is told.
        // It stays empty if nothing was exported.
        std::lock_guard lock(mutex_);
        systemAudioFilePath_ = exported;
    }
    sendFinish();
}

void TRSystemAudioRecorderImpl::sendFinish() {
    tellDelegate([this](TRSystemAudioRecorderDelegate& delegate) { delegate.didFinishSystemAudioRecording(*this); });
}

void TRSystemAudioRecorderImpl::tellDelegate(std::function<void(TRSystemAudioRecorderDelegate&)> message) {
    std::weak_ptr<TRSystemAudioRecorderDelegate*> delegate;
    {
        // The handle is copied so that the mutex is not held while the delegate runs, and it is
        // locked only on delivery, so a delegate destroyed in between gets nothing.
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    plat::runOnMain([delegate, message = std::move(message)] {
        if (auto target = delegate.lock()) message(**target);
    });
}

}  // namespace tarvo::video
