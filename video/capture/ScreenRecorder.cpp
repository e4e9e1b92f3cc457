#include "video/capture/ScreenRecorder.h"

#include "platform/core/MainThread.h"
#include "platform/media/MediaFileWriter.h"
#include "video/capture/AlignedAudioExport.h"
#include "video/shell/Constants.h"
#include "video/shell/TCCHelper.h"
#include "video/shell/TRUUID.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarvo::video {

using plat::MediaTime;
using plat::capture::MovieFileOutput;

// The microphone's WAVE intermediate, touched on the microphone queue only.
struct ScreenRecorder::MicTrack {
    std::unique_ptr<plat::MediaFileWriter> writer;
    // Sound a source hands out late may be stamped before the microphone was set up; it was
    // never meant to be recorded.
    MediaTime notBefore = MediaTime::invalid();
    std::optional<MediaTime> firstWrittenTime;
    MediaTime endOfWrittenTime = MediaTime::invalid();
    bool isRecording = false;  // written from the start until the stop
};

namespace {

constexpr int kMicSampleRateHz = 44100;

// The M4A an intermediate WAVE is exported to, beside it.
QString exportedAudioPath(const QString& wave) {
    const QFileInfo info(wave);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".m4a"));
}

}  // namespace

ScreenRecorder::ScreenRecorder(ScreenRecorderDelegate* delegate) : ScreenRecorder(delegate, Dependencies{}) {}

ScreenRecorder::ScreenRecorder(ScreenRecorderDelegate* delegate, Dependencies dependencies)
    : delegate_(delegate ? delegate->weakReference() : std::weak_ptr<ScreenRecorderDelegate*>()),
      dependencies_(std::move(dependencies)),
      logger_(plat::Logger::forCategory(QStringLiteral("ScreenRecorder"))),
      systemAudioRecorder_(dependencies_.makeSystemAudioRecorder
                               ? dependencies_.makeSystemAudioRecorder()
                               : std::make_unique<TRSystemAudioRecorderImpl>(TRSystemAudioRecorderImpl::Dependencies{
                                     dependencies_.outputDirectory,
                                     [displayName = dependencies_.displayName](std::uint32_t displayID) {
                                         return plat::capture::ScreenInput::forDisplay(displayID, displayName) !=
                                                nullptr;
                                     },
                                     {},
                                     nullptr})),
      isSystemAudioRecordingSupported_(dynamic_cast<TRSystemAudioRecorderImpl*>(systemAudioRecorder_.get()) != nullptr),
      join_(isSystemAudioRecordingSupported_),
      movieOutput_(std::make_shared<MovieFileOutput>()),
      micOutput_(std::make_shared<plat::capture::AudioDataOutput>()) {
    if (dependencies_.outputDirectory.isEmpty()) dependencies_.outputDirectory = Constants::videosDirectory();
    if (!dependencies_.isMicrophoneAuthorized) {
        dependencies_.isMicrophoneAuthorized = [] { return TCCHelper::isAuthorized(MediaType::audio); };
    }
    systemAudioRecorder_->setDelegate(this);
    micOutput_->setSampleBufferHandler([this](const plat::SampleBuffer& buffer) { handleMicBuffer(buffer); },
                                       &micQueue_);
}

ScreenRecorder::~ScreenRecorder() {
    isGoingAway_ = true;
    // Everything stops before the queues that its callbacks use go away; nothing more is reported.
    engineQueue_.sync([this] { captureSession_.stopRunning(); });
    movieOutput_->waitUntilIdle();
    micQueue_.sync([this] {
        if (mic_ && mic_->writer && mic_->writer->status() == plat::MediaFileWriter::Status::writing)
            mic_->writer->cancelWriting();
    });
    exportQueue_.sync([] {});
    engineQueue_.sync([] {});
}

void ScreenRecorder::waitUntilIdle() {
    // Each round may hand work to the next queue; three rounds cover engine → output → engine.
    for (int round = 0; round < 3; ++round) {
        engineQueue_.sync([] {});
        movieOutput_->waitUntilIdle();
        micQueue_.sync([] {});
        exportQueue_.sync([] {});
    }
    engineQueue_.sync([] {});
}

// MARK: Client calls

std::optional<plat::audio::Microphone> ScreenRecorder::selectedMicrophone() const {
    std::lock_guard lock(mutex_);
    return selectedMicrophone_;
}

void ScreenRecorder::setSelectedMicrophone(const std::optional<plat::audio::Microphone>& microphone) {
    std::lock_guard lock(mutex_);
    selectedMicrophone_ = microphone;
}

std::optional<MediaTime> ScreenRecorder::videoRecordingStartedAt() const {
    std::lock_guard lock(mutex_);
    return videoRecordingStartedAt_;
}

std::optional<QString> ScreenRecorder::micAudioFilePath() const {
    std::lock_guard lock(mutex_);
    return micAudioFilePath_;
}

void ScreenRecorder::toggleSystemAudio(bool on) { systemAudioRecorder_->toggle(on); }

void ScreenRecorder::toggleMic(bool on) {
    isMicOn_ = on;
    engineQueue_.async([this, on] {
        // Access may have been granted after the start: the microphone then joins the session.
        if (on && isSessionConfigured_ && !hasMicChain_ && !isStopped_ && dependencies_.isMicrophoneAuthorized()) {
            setUpMicrophone();
        }
        captureSession_.setAudioConnectionVolume(on ? 1.0F : 0.0F);
    });
}

void ScreenRecorder::startRecording(QScreen* screen, std::uint32_t screenId, const QRectF& rect,
                                    const QString& outputFilePath, bool isMicOn, bool isSystemAudioOn) {
    if (isStarted_.exchange(true)) {
        logger_.error(QStringLiteral("This engine has recorded already; a second start is ignored"));
        return;
    }
    isMicOn_ = isMicOn;
    systemAudioRecorder_->toggle(isSystemAudioOn);
    engineQueue_.async([this, screen, screenId, rect, outputFilePath, isSystemAudioOn] {
        if (isStopped_) return;  // stopped before it began: the stop reports
        systemAudioRecorder_->start(screen, screenId, isSystemAudioOn);
        beginRecording(screen, screenId, rect, outputFilePath);
    });
}

void ScreenRecorder::stopRecording() {
    if (isStopped_.exchange(true)) return;  // a second stop would report twice
    engineQueue_.async([this] { stopOnQueue(); });
}

void ScreenRecorder::discardRecording() {
    if (isDiscarded_.exchange(true)) return;
    // No stop follows a discard, and nothing is reported.
    isStopped_ = true;
    engineQueue_.async([this] { discardOnQueue(); });
}

void ScreenRecorder::pauseRecording() {
    if (isPaused_.exchange(true)) return;
    spans_->pause(plat::HostClock::shared().now());  // the movie's pauses too
    systemAudioRecorder_->pause();
}

void ScreenRecorder::resumeRecording() {
    if (!isPaused_.exchange(false)) return;
    spans_->resume(plat::HostClock::shared().now());
    systemAudioRecorder_->resume();
}

// MARK: Discard (on the engine queue)

// Everything runs to its end here, so the files are gone when this task is: the client may let
// the engine go right after the discard, and its destructor runs behind this on the same queue.
void ScreenRecorder::discardOnQueue() {
    // The grab and the microphone stop, and the movie is finished: nothing writes any more.
    captureSession_.stopRunning();
    movieOutput_->waitUntilIdle();
    micQueue_.sync([this] {
        if (mic_ && mic_->writer) mic_->writer->cancelWriting();
        mic_.reset();
    });
    systemAudioRecorder_->discard();
    // An export started before the discard ends before its file goes; none starts after it.
    exportQueue_.sync([] {});
    deleteFiles();
}

// MARK: Start (on the engine queue)

void ScreenRecorder::beginRecording(QScreen* /*screen*/, std::uint32_t screenId, QRectF rect, QString outputFilePath) {
    QDir().mkpath(dependencies_.outputDirectory);
    filePath_ = outputFilePath.isEmpty()
                    ? QDir(dependencies_.outputDirectory).filePath(TRUUID::UUID().UUIDString() + ".mov")
                    : outputFilePath;
    if (const auto error = configureCaptureSession(screenId, rect)) {
        failStart(*error);
        return;
    }
    if (dependencies_.isMicrophoneAuthorized()) setUpMicrophone();
    if (const auto error = captureSession_.startRunning()) {
        failStart(error->message);
        return;
    }
    MovieFileOutput::RecordingDelegate delegate;
    delegate.didStartRecording = [this](const QString&, MediaTime startTime) {
        engineQueue_.async([this, startTime] { movieDidStart(startTime); });
    };
    delegate.didFinishRecording = [this](const MovieFileOutput::Result& result) {
        engineQueue_.async([this, result] { movieDidFinish(result); });
    };
    movieOutput_->startRecording(filePath_, std::move(delegate), spans_);
}

std::optional<QString> ScreenRecorder::configureCaptureSession(std::uint32_t screenId, const QRectF& rect) {
    auto input = plat::capture::ScreenInput::forDisplay(screenId, dependencies_.displayName);
    // Without a screen input the movie would never start, nor finish.
    if (!input) return QStringLiteral("No display has the identifier %1.").arg(screenId);
    input->setCropRect(rect);
    input->setMinimumFrameDuration(MediaTime::make(1, plat::capture::ScreenInput::kDefaultFramesPerSecond));
    input->setCapturesCursor(true);
    if (input->frameSize().isEmpty() || input->sourcePixels().isEmpty())
        return QStringLiteral("The area to record is empty or off the display.");
    captureSession_.setRuntimeErrorHandler([this](const plat::capture::CaptureSessionError& error) {
        engineQueue_.async([this, error] {
            logger_.error(QStringLiteral("Capture session runtime error: %1").arg(error.message));
            if (!isStopped_.exchange(true)) {
                runtimeError_ = error.message;
                stopOnQueue();
            } else if (runtimeError_ && !join_.hasReported()) {
                runtimeError_ = error.message;  // the movie ended first, for this reason
            }
        });
    });
    captureSession_.addInput(std::move(input));
    captureSession_.addOutput(movieOutput_);
    isSessionConfigured_ = true;
    return std::nullopt;
}

void ScreenRecorder::setUpMicrophone() {
    plat::capture::AudioDeviceInput input;
    if (const auto microphone = selectedMicrophone()) input.deviceID = microphone->uniqueID;
    const QString wave = QDir(dependencies_.outputDirectory).filePath(TRUUID::UUID().UUIDString() + ".wav");
    QString error;
    auto writer = plat::MediaFileWriter::create(wave, plat::MediaFileWriter::FileType::wave,
                                                plat::MediaFileWriter::AudioSettings{kMicSampleRateHz, 2}, &error);
    if (writer) writer->setOutOfRoomHandler([this] { engineQueue_.async([this] { stopForWantOfRoom(); }); });
    if (!writer || !writer->startWriting()) {
        logger_.error(
            QStringLiteral("The microphone file cannot be written: %1").arg(writer ? writer->errorString() : error));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        micAudioFilePath_ = wave;
    }
    micQueue_.sync([this, &writer] {
        mic_ = std::make_unique<MicTrack>();
        mic_->notBefore = plat::HostClock::shared().now();
        mic_->writer = std::move(writer);
        mic_->isRecording = true;
    });
    hasMicChain_ = true;
    captureSession_.setAudioConnectionVolume(isMicOn_ ? 1.0F : 0.0F);
    if (!captureSession_.addAudioConnection(input, micOutput_, &error)) {
        // No sound comes: the file stays empty and no microphone track is reported.
        logger_.error(QStringLiteral("The microphone did not start: %1").arg(error));
    }
}

void ScreenRecorder::failStart(const QString& error) {
    logger_.error(QStringLiteral("The recording did not start: %1").arg(error));
    isStopped_ = true;
    startError_ = error;
    captureSession_.stopRunning();
    systemAudioRecorder_->stop(std::nullopt);
    micQueue_.sync([this] {
        if (mic_ && mic_->writer) mic_->writer->cancelWriting();
        mic_.reset();
    });
    // Nothing is being recorded: the client hears of it at once instead of timing an empty
    // recording.
    plat::runOnMain([delegate = delegate_, error, discarded = isDiscarded_.load()] {
        auto target = delegate.lock();
        if (!target || discarded) return;
        if ((*target)->implementsStopWithError())
            (*target)->didStopRecordingWithError(error, std::nullopt, std::nullopt, std::nullopt);
    });
}

// MARK: Microphone (on the microphone queue)

void ScreenRecorder::handleMicBuffer(const plat::SampleBuffer& buffer) {
    if (!mic_ || !mic_->isRecording || !buffer.isAudio()) return;
    // Sound captured during a pause is left out, as the movie leaves the pause out; a microphone
    // switched on while paused is written from the resume on.
    for (const plat::SampleBuffer& part : plat::capture::writableAudio(buffer, *spans_, mic_->notBefore)) {
        const MediaTime written = part.presentationTime();
        if (written < mic_->endOfWrittenTime) continue;
        const plat::SampleBuffer toWrite =
            isMicOn_
                ? part
                : plat::SampleBuffer(plat::AudioPayload::silence(part.audio()->format, part.audio()->frames), written);
        if (!mic_->firstWrittenTime) {
            mic_->firstWrittenTime = written;
            mic_->writer->startSession(written);
        }
        if (mic_->writer->isReadyForMoreMediaData() && mic_->writer->append(toWrite))
            mic_->endOfWrittenTime = written + toWrite.length();
    }
}

// MARK: Stop and the join (on the engine queue)

void ScreenRecorder::stopOnQueue() {
    logger_.debug(QStringLiteral("Stopping recording"));
    if (!isSessionConfigured_ || startError_) {
        if (!startError_) {
            // Stopped before the session was set up: nothing was recorded.
            startError_ = QStringLiteral("The recording was stopped before it started.");
            systemAudioRecorder_->stop(std::nullopt);
            plat::runOnMain([delegate = delegate_, discarded = isDiscarded_.load()] {
                auto target = delegate.lock();
                if (target && !discarded) (*target)->didFinishRecording(std::nullopt, std::nullopt, std::nullopt);
            });
        }
        return;
    }
    // The session stops its grab and the microphone; the movie finishes and reports.
    captureSession_.stopRunning();
    movieOutput_->stopRecording();
    // Every frame grabbed is handled by now, so the movie's start is final even when its start
    // callback is still on its way here.
    systemAudioRecorder_->stop(movieOutput_->recordingStartTime());
    micQueue_.async([this] {
        if (!mic_ || !mic_->writer) {
            engineQueue_.async([this] { micDidFinishWriting(); });
            return;
        }
        mic_->isRecording = false;
        mic_->writer->markAsFinished();
        mic_->writer->finishWriting([this] { engineQueue_.async([this] { micDidFinishWriting(); }); });
    });
}

void ScreenRecorder::movieDidStart(MediaTime startTime) {
    {
        std::lock_guard lock(mutex_);
        videoRecordingStartedAt_ = startTime;
    }
    act(join_.movieStarted());
    plat::runOnMain([delegate = delegate_] {
        if (auto target = delegate.lock()) (*target)->didStartRecording();
    });
}

void ScreenRecorder::movieDidFinish(const MovieFileOutput::Result& result) {
    if (isGoingAway_ || isDiscarded_) return;
    isVideoUsable_ = !result.error.has_value();
    videoDuration_ = result.duration;
    if (result.error) logger_.error(QStringLiteral("The movie is not usable: %1").arg(*result.error));
    // The movie output finishes by itself when the session fails; the engine then stops too, and
    // the recording ends with an error.
    if (!isStopped_.exchange(true)) {
        runtimeError_ = result.ranOutOfRoom
                            ? kOutOfRoomError
                            : result.error.value_or(QStringLiteral("The screen capture stopped unexpectedly."));
        stopOnQueue();
    }
    act(join_.movieFinished());
}

void ScreenRecorder::stopForWantOfRoom() {
    if (isGoingAway_ || isDiscarded_) return;
    // Every file ends where it is, as at a stop; the report carries the reason.
    if (!isStopped_.exchange(true)) {
        runtimeError_ = kOutOfRoomError;
        stopOnQueue();
    }
}

void ScreenRecorder::systemAudioRecorderRanOutOfRoom(TRSystemAudioRecorder&) {
    engineQueue_.async([this] { stopForWantOfRoom(); });
}

void ScreenRecorder::micDidFinishWriting() { act(join_.micFinishedRecording()); }

void ScreenRecorder::didFinishSystemAudioRecording(TRSystemAudioRecorder&) {
    // On the main thread; the join lives on the engine queue.
    engineQueue_.async([this] { act(join_.systemAudioFinished()); });
}

void ScreenRecorder::act(RecordingStatusJoin::Action action) {
    // An engine being destroyed, or whose recording was discarded, exports and reports nothing.
    if (isGoingAway_ || isDiscarded_) return;
    switch (action) {
        case RecordingStatusJoin::Action::none:
            break;
        case RecordingStatusJoin::Action::exportMicAudio:
            exportMicAudio();
            break;
        case RecordingStatusJoin::Action::report:
            reportRecordingResult();
            break;
    }
}

void ScreenRecorder::exportMicAudio() {
    std::optional<MediaTime> micStart;
    bool micCompleted = false;
    micQueue_.sync([&] {
        if (!mic_ || !mic_->writer) return;
        micStart = mic_->firstWrittenTime;
        micCompleted = mic_->writer->status() == plat::MediaFileWriter::Status::completed;
    });
    const auto videoStart = videoRecordingStartedAt();
    const auto wave = micAudioFilePath();
    if (!videoStart || !micStart || !micCompleted || !wave || !isVideoUsable_ || isGoingAway_) {
        // Nothing to line up, or nothing recorded: the intermediate serves nobody.
        // Sound that was recorded goes only with a word of why.
        if (wave && micStart && !isGoingAway_) {
            logger_.error(QStringLiteral("The microphone's track is left out: %1")
                              .arg(!micCompleted     ? QStringLiteral("its file could not be ended")
                                   : !isVideoUsable_ ? QStringLiteral("the movie is not usable")
                                                     : QStringLiteral("the movie never started")));
        }
        if (wave) QFile::remove(*wave);
        act(join_.micExported());
        return;
    }
    // The movie's start on the written timeline: pauses before it do not count.
    const MediaTime movieStart = *videoStart - spans_->pausedOffset(*videoStart).value_or(MediaTime::zero());
    const auto alignment = AudioAlignment::between(*micStart, movieStart, videoDuration_, kMicSampleRateHz);
    logger_.debug(QStringLiteral("Microphone lined up with the movie: %1 s of silence, %2 s cut, movie %3 s")
                      .arg(alignment.leadingSilence.seconds())
                      .arg(alignment.trimmedStart.seconds())
                      .arg(videoDuration_.seconds()));
    exportQueue_.async([this, wave = *wave, alignment] {
        if (isDiscarded_) return;
        auto exported = exportAlignedAudio(wave, exportedAudioPath(wave), alignment);
        engineQueue_.async([this, exported] {
            exportedMicAudioFilePath_ = exported;
            act(join_.micExported());
        });
    });
}

void ScreenRecorder::reportRecordingResult() {
    const std::optional<QString> video = isVideoUsable_ ? std::optional<QString>(filePath_) : std::nullopt;
    const std::optional<QString> mic = exportedMicAudioFilePath_;
    const std::optional<QString> system = systemAudioRecorder_->systemAudioFilePath();
    plat::runOnMain([delegate = delegate_, error = runtimeError_, video, mic, system] {
        auto target = delegate.lock();
        if (!target) return;
        if (!error) {
            (*target)->didFinishRecording(video, mic, system);
        } else if ((*target)->implementsStopWithError()) {
            (*target)->didStopRecordingWithError(*error, video, mic, system);
        }
    });
}

void ScreenRecorder::deleteFiles() {
    if (!filePath_.isEmpty()) QFile::remove(filePath_);
    if (const auto wave = micAudioFilePath()) {
        QFile::remove(*wave);
        QFile::remove(exportedAudioPath(*wave));
    }
}

}  // namespace tarvo::video
