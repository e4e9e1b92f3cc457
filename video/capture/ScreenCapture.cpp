#include "video/capture/ScreenCapture.h"

#include "platform/capture/PausedSpans.h"
#include "platform/capture/X11CaptureSystem.h"
#include "platform/core/MainThread.h"
#include "platform/ui/QtAlertPresenter.h"
#include "video/shell/BundleInfo.h"
#include "video/shell/TCCHelper.h"
#include "video/shell/TRUUID.h"
#include "video/shell/UserDefaultsHelper.h"

#include <QFileInfo>

#include <cmath>
#include <condition_variable>

namespace tarvo::video {

using plat::capture::StreamConfiguration;
using plat::capture::StreamError;
using plat::capture::StreamOutputType;

// One start of the engine: its stream and the timeline its three files share. Fields that the
// sample queues read are atomics or belong to the thread-safe timeline; the stream and its
// configuration are touched only on the engine's queue.
struct ScreenCapture::Recording {
    explicit Recording(std::uint64_t generation) : generation(generation) {}
    const std::uint64_t generation;
    const std::shared_ptr<RecordingTimeline> timeline = std::make_shared<RecordingTimeline>();
    std::unique_ptr<plat::capture::Stream> stream;
    std::optional<StreamConfiguration> configuration;
    std::atomic<bool> hasStream = false;
    std::atomic<bool> needsSilentLeadIn = false;
};

// A modal alert run on the main thread while the engine's queue waits for its answer. The wait
// ends early when the engine goes away, so destroying the engine never waits for the user.
class ScreenCapture::PendingAlert {
public:
    void markAnswered() {
        std::lock_guard lock(mutex_);
        answered_ = true;
        changed_.notify_all();
    }
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }
    bool isAbandoned() {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return answered_ || abandoned_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    bool abandoned_ = false;
};

namespace {

// Sound is captured as the audio tracks are written (AAC, 44.1 kHz stereo), so nothing resamples
// it on the way.
constexpr int kCaptureSampleRateHz = 44100;
constexpr int kCaptureChannels = 2;

std::optional<QString> existingFile(const std::optional<QString>& path) {
    if (path && QFileInfo(*path).isFile()) return path;
    return std::nullopt;
}

}  // namespace

ScreenCapture::ScreenCapture(ScreenRecorderDelegate* delegate) : ScreenCapture(delegate, Dependencies{}) {}

ScreenCapture::ScreenCapture(ScreenRecorderDelegate* delegate, Dependencies dependencies)
    : delegate_(delegate ? delegate->weakReference() : std::weak_ptr<ScreenRecorderDelegate*>()),
      dependencies_(std::move(dependencies)),
      logger_(plat::Logger::forCategory(QStringLiteral("ScreenCapture"))),
      screenAssetWriter_(std::make_shared<ScreenAssetWriter>(dependencies_.outputDirectory)),
      systemAudioAssetWriter_(
          std::make_shared<AudioAssetWriter>(AudioAssetWriter::SourceType::systemAudio, dependencies_.outputDirectory)),
      microphoneAssetWriter_(
          std::make_shared<AudioAssetWriter>(AudioAssetWriter::SourceType::microphone, dependencies_.outputDirectory)) {
    if (dependencies_.ownBundleIdentifier.isEmpty()) dependencies_.ownBundleIdentifier = BundleInfo::bundleIdentifier();
    if (!dependencies_.captureSystem) {
        dependencies_.captureSystem =
            std::make_shared<plat::capture::X11CaptureSystem>(dependencies_.ownBundleIdentifier);
    }
    if (!dependencies_.clock) dependencies_.clock = &plat::HostClock::shared();
    if (!dependencies_.isMicrophoneAuthorized) {
        dependencies_.isMicrophoneAuthorized = [] { return TCCHelper::isAuthorized(MediaType::audio); };
    }
    if (!dependencies_.maxFrameRate) dependencies_.maxFrameRate = [] { return UserDefaultsHelper::maxFrameRate(); };
    // A full disk ends every file of the recording: the stream stops and what was written is
    // reported, with the reason.
    const auto outOfRoom = [self = std::weak_ptr<ScreenCapture*>(self_)] {
        plat::runOnMain([self] {
            if (const auto engine = self.lock()) {
                (*engine)->finishRecording(StreamError{kOutOfRoomError}, /*stopsStream=*/true);
            }
        });
    };
    screenAssetWriter_->setOutOfRoomHandler(outOfRoom);
    systemAudioAssetWriter_->setOutOfRoomHandler(outOfRoom);
    microphoneAssetWriter_->setOutOfRoomHandler(outOfRoom);
}

ScreenCapture::~ScreenCapture() {
    self_.reset();
    {
        std::lock_guard lock(stateMutex_);
        isGoingAway_ = true;
        if (pendingAlert_) pendingAlert_->abandon();
    }
    // The stream must stop before the writers it feeds are released, and nothing it queued may
    // run after the engine is gone.
    engineQueue_.sync([this] {
        ++generation_;
        if (auto recording = currentRecording(); recording && recording->stream) recording->stream->stopCapture();
    });
    drainWriterQueues();
}

std::shared_ptr<ScreenCapture::Recording> ScreenCapture::currentRecording() const {
    std::lock_guard lock(stateMutex_);
    return recording_;
}

void ScreenCapture::drainWriterQueues() {
    screenAssetWriter_->videoQueue().sync([] {});
    systemAudioAssetWriter_->handlerQueue().sync([] {});
    microphoneAssetWriter_->handlerQueue().sync([] {});
}

QRectF ScreenCapture::sourceRect(const QRectF& rect, double displayHeight) {
    return {rect.x(), displayHeight - (rect.y() + rect.height()), rect.width(), rect.height()};
}

void ScreenCapture::waitUntilIdle() {
    engineQueue_.sync([] {});
    drainWriterQueues();
}

// MARK: Client calls

std::optional<plat::audio::Microphone> ScreenCapture::selectedMicrophone() const {
    std::lock_guard lock(stateMutex_);
    return selectedMicrophone_;
}

void ScreenCapture::setSelectedMicrophone(const std::optional<plat::audio::Microphone>& microphone) {
    std::lock_guard lock(stateMutex_);
    selectedMicrophone_ = microphone;
}

void ScreenCapture::toggleSystemAudio(bool on) { systemAudioAssetWriter_->setEnabled(on); }

void ScreenCapture::toggleMic(bool on) {
    microphoneAssetWriter_->setEnabled(on);
    if (!on) return;
    // Access may have been granted after the recording started: the microphone then joins the
    // running stream, on the device the user chose.
    engineQueue_.async([this] {
        auto recording = currentRecording();
        if (!recording || !recording->stream || !recording->configuration) return;
        if (recording->configuration->captureMicrophone || !dependencies_.isMicrophoneAuthorized()) return;
        recording->configuration->captureMicrophone = true;
        if (auto microphone = selectedMicrophone())
            recording->configuration->microphoneCaptureDeviceID = microphone->uniqueID;
        recording->stream->updateConfiguration(*recording->configuration);
        recording->needsSilentLeadIn = true;
    });
}

void ScreenCapture::startRecording(QScreen* /*screen*/, std::uint32_t screenId, const QRectF& rect,
                                   const QString& /*outputFilePath*/, bool isMicOn, bool isSystemAudioOn) {
    // This engine finds the display by its identifier and names its own files.
    engineQueue_.async(
        [this, screenId, rect, isMicOn, isSystemAudioOn] { beginRecording(screenId, rect, isMicOn, isSystemAudioOn); });
}

void ScreenCapture::stopRecording() { finishRecording(std::nullopt, /*stopsStream=*/true); }

void ScreenCapture::pauseRecording() {
    std::lock_guard lock(stateMutex_);
    isPaused_ = true;
    if (recording_ && recording_->hasStream) recording_->timeline->pause(dependencies_.clock->now());
}

void ScreenCapture::resumeRecording() {
    std::lock_guard lock(stateMutex_);
    isPaused_ = false;
    if (recording_ && recording_->hasStream) recording_->timeline->resume(dependencies_.clock->now());
}

bool ScreenCapture::isPaused() const {
    std::lock_guard lock(stateMutex_);
    return isPaused_;
}

void ScreenCapture::cancelRecording() {
    engineQueue_.async([this] {
        if (auto recording = currentRecording(); recording && recording->stream) stopStreamCapture(*recording);
        systemAudioAssetWriter_->cancel();
        screenAssetWriter_->cancel();
        microphoneAssetWriter_->cancel();
    });
}

void ScreenCapture::resetRecordingStatus() {
    {
        std::lock_guard lock(stateMutex_);
        isPaused_ = false;
        isFinishing_ = false;
    }
    engineQueue_.async([this] {
        std::shared_ptr<Recording> released;
        {
            std::lock_guard lock(stateMutex_);
            released = std::exchange(recording_, nullptr);
        }
        // A stream that still runs (reset without a cancel) stops before it is released.
        if (released && released->stream) stopStreamCapture(*released);
    });
}

// MARK: Start

void ScreenCapture::beginRecording(std::uint32_t screenId, QRectF rect, bool isMicOn, bool isSystemAudioOn) {
    auto recording = std::make_shared<Recording>(++generation_);
    // Buffers of an older stream still waiting on the writers' queues see the new generation and
    // are dropped; none of them reaches the writers prepared below.
    drainWriterQueues();
    {
        std::lock_guard lock(stateMutex_);
        recording_ = recording;
    }
    const QString name = TRUUID::UUID().UUIDString();
    screenAssetWriter_->prepare(name, rect, recording->timeline);
    systemAudioAssetWriter_->prepare(name, recording->timeline);
    systemAudioAssetWriter_->setEnabled(isSystemAudioOn);
    microphoneAssetWriter_->prepare(name, recording->timeline);
    microphoneAssetWriter_->setEnabled(isMicOn);

    std::optional<StreamError> failure = setUpStream(recording, screenId, rect);
    if (!failure) failure = startStreamCapture(recording);
    if (failure) {
        // Nothing is being recorded: the client hears of it at once instead of timing an empty
        // recording.
        finishRecording(failure, /*stopsStream=*/false);
        return;
    }
    notifyRecordingStarted();
}

std::optional<StreamError> ScreenCapture::setUpStream(const std::shared_ptr<Recording>& recording,
                                                      std::uint32_t screenId, const QRectF& rect) {
    auto fetched = dependencies_.captureSystem->fetchShareableContent(/*excludingDesktopWindows=*/false,
                                                                      /*onScreenWindowsOnly=*/true);
    if (const auto* error = std::get_if<StreamError>(&fetched)) {
        logger_.error(QStringLiteral("Failed to get shareable content: %1").arg(error->message));
        return *error;
    }
    const auto& content = std::get<plat::capture::ShareableContent>(fetched);
    const auto display = std::find_if(content.displays.begin(), content.displays.end(),
                                      [screenId](const auto& candidate) { return candidate.displayID == screenId; });
    if (display == content.displays.end())
        return StreamError{QStringLiteral("No display has the identifier %1.").arg(screenId)};

    plat::capture::ContentFilter filter;
    filter.displayID = display->displayID;
    for (const auto& window : content.windows) {
        // The control bar and the overlays stay out of the movie; the webcam window stays in it.
        if (window.owningBundleIdentifier == dependencies_.ownBundleIdentifier && window.title != kCameraWindowTitle) {
            filter.excludedWindows.push_back(window.windowID);
        }
    }

    StreamConfiguration configuration;
    configuration.sourceRect = sourceRect(rect, display->height());
    configuration.width = static_cast<int>(rect.width());
    configuration.height = static_cast<int>(rect.height());
    configuration.minimumFrameInterval = plat::MediaTime::make(1, dependencies_.maxFrameRate());
    configuration.showsCursor = true;
    configuration.scalesToFit = true;
    configuration.capturesAudio = true;
    configuration.sampleRate = kCaptureSampleRateHz;
    configuration.channelCount = kCaptureChannels;
    configuration.excludesCurrentProcessAudio = true;
    if (dependencies_.isMicrophoneAuthorized()) {
        configuration.captureMicrophone = true;
        if (auto microphone = selectedMicrophone()) configuration.microphoneCaptureDeviceID = microphone->uniqueID;
    }
    recording->configuration = configuration;

    const std::uint64_t generation = recording->generation;
    auto stream =
        dependencies_.captureSystem->makeStream(filter, configuration, [this, generation](const StreamError& error) {
            if (generation != generation_) return;
            logger_.error(QStringLiteral("Stream stopped with error: %1").arg(error.message));
            finishRecording(error, /*stopsStream=*/false);
        });
    if (!stream) return StreamError{QStringLiteral("The screen stream could not be created.")};

    const std::weak_ptr<Recording> weakRecording = recording;
    auto handler = [this, weakRecording](const plat::SampleBuffer& buffer, StreamOutputType type) {
        if (auto current = weakRecording.lock()) handleSampleBuffer(current, buffer, type);
    };
    const std::pair<StreamOutputType, plat::SerialQueue*> outputs[] = {
        {StreamOutputType::audio, &systemAudioAssetWriter_->handlerQueue()},
        {StreamOutputType::screen, &screenAssetWriter_->videoQueue()},
        {StreamOutputType::microphone, &microphoneAssetWriter_->handlerQueue()},
    };
    for (const auto& [type, queue] : outputs) {
        if (auto error = stream->addStreamOutput(type, *queue, handler)) {
            logger_.error(QStringLiteral("Failed to add stream output: %1").arg(error->message));
            break;
        }
    }
    recording->stream = std::move(stream);
    recording->hasStream = true;
    return std::nullopt;
}

std::optional<StreamError> ScreenCapture::startStreamCapture(const std::shared_ptr<Recording>& recording) {
    auto error = recording->stream->startCapture();
    if (!error) return std::nullopt;
    logger_.error(QStringLiteral("Failed to start capture: %1").arg(error->message));
    presentAlert(*error);
    return error;
}

void ScreenCapture::presentAlert(const StreamError& error) {
    auto alert = std::make_shared<PendingAlert>();
    {
        std::lock_guard lock(stateMutex_);
        if (isGoingAway_) return;
        pendingAlert_ = alert;
    }
    std::shared_ptr<plat::AlertPresenter> presenter = dependencies_.alertPresenter;
    plat::runOnMain([alert, presenter, message = error.message] {
        if (!alert->isAbandoned()) {
            plat::AlertRequest request;
            request.messageText = message;
            request.style = plat::AlertStyle::critical;
            if (presenter)
                presenter->present(request);
            else
                plat::QtAlertPresenter().present(request);
        }
        alert->markAnswered();
    });
    alert->wait();
    std::lock_guard lock(stateMutex_);
    pendingAlert_.reset();
}

void ScreenCapture::notifyRecordingStarted() {
    plat::runOnMain([delegate = delegate_] {
        if (auto target = delegate.lock()) (*target)->didStartRecording();
    });
}

// MARK: Samples

void ScreenCapture::handleSampleBuffer(const std::shared_ptr<Recording>& recording, const plat::SampleBuffer& buffer,
                                       StreamOutputType type) {
    if (recording->generation != generation_ || !buffer.isValid()) return;
    // Whether a buffer falls in a pause depends on when it was captured, not when it arrives.
    if (type == StreamOutputType::screen) {
        if (const auto offset = recording->timeline->pausedOffset(buffer.presentationTime()))
            screenAssetWriter_->append(buffer, *offset);
        return;
    }
    // Sound is cut at a pause's edges to the sample: kept or dropped whole, a buffer that a pause
    // starts or ends in would keep paused sound or lose sound after the resume, and the writer
    // closes gaps that short, so every pause would move the sound after it against the picture.
    for (const plat::SampleBuffer& part : plat::capture::writableAudio(buffer, *recording->timeline)) {
        if (type == StreamOutputType::microphone) {
            // The lead-in waits for the movie's start: the first written screen frame.
            if (recording->needsSilentLeadIn) {
                if (const auto movieStart = recording->timeline->sessionStart()) {
                    appendSilentLeadIn(*movieStart, part);
                    recording->needsSilentLeadIn = false;
                }
            }
            microphoneAssetWriter_->append(part, plat::MediaTime::zero());
        } else {
            systemAudioAssetWriter_->append(part, plat::MediaTime::zero());
        }
    }
}

// Silence from where the movie starts to this microphone buffer, measured on the written
// timeline, so pauses before the microphone joined do not shift it.
void ScreenCapture::appendSilentLeadIn(plat::MediaTime movieStart, const plat::SampleBuffer& writtenMicrophoneBuffer) {
    for (const auto& silence : silentBufferCreator_.makeSilentBuffers(movieStart, writtenMicrophoneBuffer)) {
        microphoneAssetWriter_->append(silence, plat::MediaTime::zero());
    }
}

// MARK: Stop

void ScreenCapture::stopStreamCapture(Recording& recording) {
    if (auto error = recording.stream->stopCapture()) {
        logger_.error(QStringLiteral("Failed to stop capture: %1").arg(error->message));
    }
}

void ScreenCapture::finishRecording(std::optional<StreamError> error, bool stopsStream) {
    {
        std::lock_guard lock(stateMutex_);
        if (isFinishing_) return;
        isFinishing_ = true;
    }
    engineQueue_.async([this, error = std::move(error), stopsStream] {
        auto recording = currentRecording();
        if (stopsStream && recording && recording->stream) stopStreamCapture(*recording);
        logger_.debug(QStringLiteral("Stopping recording"));
        // Whatever the queues still hold was captured before the stop and belongs in the files.
        drainWriterQueues();
        systemAudioAssetWriter_->markAsFinished();
        screenAssetWriter_->markAsFinished();
        microphoneAssetWriter_->markAsFinished();
        systemAudioAssetWriter_->finishAndWait();
        screenAssetWriter_->finishAndWait();
        microphoneAssetWriter_->finishAndWait();

        std::optional<QString> video;
        if (screenAssetWriter_->isCompleted())
            video = screenAssetWriter_->outputURL();
        else
            logger_.error(QStringLiteral("Screen asset writer did not complete. Video will not be uploaded."));
        // A track is reported only when its file was written: a missing file would fail the upload.
        const auto completedFile = [](const AudioAssetWriter& writer) {
            return writer.isCompleted() ? existingFile(writer.outputURL()) : std::nullopt;
        };
        auto mic = completedFile(*microphoneAssetWriter_);
        auto system = completedFile(*systemAudioAssetWriter_);
        plat::runOnMain([delegate = delegate_, error, video, mic, system] {
            reportRecordingResult(delegate, error, video, mic, system);
        });
    });
}

void ScreenCapture::reportRecordingResult(const std::weak_ptr<ScreenRecorderDelegate*>& delegate,
                                          const std::optional<StreamError>& error, const std::optional<QString>& video,
                                          const std::optional<QString>& mic, const std::optional<QString>& system) {
    auto target = delegate.lock();
    if (!target) return;
    if (!error) {
        (*target)->didFinishRecording(video, mic, system);
    } else if ((*target)->implementsStopWithError()) {
        (*target)->didStopRecordingWithError(error->message, video, mic, system);
    }
}

}  // namespace tarvo::video
