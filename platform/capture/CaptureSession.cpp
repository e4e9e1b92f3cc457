/*
 * Records one display into a movie and passes microphone buffers to the client. startRunning sets
 * up a grabber from the screen input; its frames go to MovieFileOutput::appendFrame, which moves
 * them onto the output's serial queue, where the first one creates the writer and finish ends it.
 * Microphone buffers go through AudioDataOutput::deliver to the client's queue. The session's
 * mutex guards its configuration and capture objects, the output's mutex the pause spans and the
 * count of running finishes. Stopping ends the captures before the movie, so frames queued by then
 * still reach it.
 */
#include "platform/capture/CaptureSession.h"

#include "platform/audio/AudioCapture.h"
#include "platform/capture/DisplayScale.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/media/MediaFileWriter.h"
#include "platform/x11/Displays.h"
#include "platform/x11/ScreenGrabber.h"

#include <QFileInfo>

#include <cmath>

namespace plat::capture {

namespace {

const Logger& logger() {
    static const Logger instance = Logger::forCategory(QStringLiteral("CaptureSession"));
    return instance;
}

}  // namespace

// MARK: ScreenInput

ScreenInput::ScreenInput(std::uint32_t displayID, QByteArray displayName, QRect framePixels, double pixelsPerPoint)
    : displayID_(displayID),
      displayName_(std::move(displayName)),
      framePixels_(framePixels),
      pixelsPerPoint_(pixelsPerPoint) {}

std::unique_ptr<ScreenInput> ScreenInput::forDisplay(std::uint32_t displayID, const QByteArray& displayName) {
    for (const auto& display : x11::displays(displayName)) {
        if (display.id == displayID) {
            // The constructor is private, so std::make_unique cannot reach it.
            return std::unique_ptr<ScreenInput>(
                new ScreenInput(displayID, displayName, display.frame, devicePixelRatio(display.name)));
        }
    }
    return nullptr;
}

QSize ScreenInput::displaySize() const {
    // The rectangle starts at the origin, so the display's place in the root window plays no part
    // in the size.
    return toPoints(QRect(QPoint(), framePixels_.size()), pixelsPerPoint_).size();
}

QRect ScreenInput::sourcePixels() const {
    if (cropRect_.isEmpty()) return framePixels_;
    // The client's area has its origin at the display's bottom-left corner; the X server's at the
    // top-left one.
    const double height = displaySize().height();
    // Flips the y axis: on a display 1080 points high, an area with y 100 and height 200 has its
    // top edge at 1080 - (100 + 200) = 780 points from the top.
    const QRectF topLeft(cropRect_.x(), height - (cropRect_.y() + cropRect_.height()), cropRect_.width(),
                         cropRect_.height());
    // The conversion gives display-local pixels; adding the display's own corner makes them
    // root-window pixels, which matters for a monitor that does not start at 0,0.
    return toPixels(topLeft, pixelsPerPoint_).translated(framePixels_.topLeft());
}

QSize ScreenInput::frameSize() const {
    if (cropRect_.isEmpty()) return displaySize();
    // Rounded to the nearest whole point, not cut off: an area of 640.4 × 359.6 gives frames of
    // 640 × 360.
    return {static_cast<int>(std::lround(cropRect_.width())), static_cast<int>(std::lround(cropRect_.height()))};
}

// MARK: AudioDataOutput

void AudioDataOutput::setSampleBufferHandler(SampleBufferHandler handler, SerialQueue* queue) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    queue_ = queue;
}

void AudioDataOutput::deliver(const SampleBuffer& buffer) {
    // Handler and queue are read under one lock, so a buffer never pairs an old handler with a new
    // queue. The queued work holds its own copy of the handler: after a change, buffers queued
    // earlier still go to the old one.
    std::lock_guard lock(mutex_);
    if (!queue_ || !handler_) return;
    queue_->async([handler = handler_, buffer] { handler(buffer); });
}

// MARK: MovieFileOutput

// One movie: touched only on the output's queue, except the writer's completion, which hops
// back onto it.
struct MovieFileOutput::Recording {
    QString path;
    RecordingDelegate delegate;
    std::shared_ptr<PausedSpans> spans;
    std::unique_ptr<MediaFileWriter> writer;
    std::optional<MediaTime> startTime;  // HostClock
    MediaTime firstWrittenTime = MediaTime::invalid();
    MediaTime lastWrittenTime = MediaTime::invalid();
    MediaTime endOfWrittenTime = MediaTime::invalid();
    bool isFinishing = false;
    bool ranOutOfRoom = false;  // a writer that could not even start for want of room
};

MovieFileOutput::MovieFileOutput() = default;

MovieFileOutput::~MovieFileOutput() {
    stopRecording();
    // The writer's completion hops back onto the queue: wait for both rounds.
    waitUntilIdle();
    waitUntilIdle();
}

// Three steps, each relying on the one before: the first sync runs a stop that is still queued, so
// its finish is counted; the wait lasts until the count is back at zero; the last sync lets the
// block that lowered the count leave the queue.
void MovieFileOutput::waitUntilIdle() {
    queue_.sync([] {});
    {
        // A finish running on the writer's thread reports through the queue.
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return finishesRunning_ == 0; });
    }
    queue_.sync([] {});
}

std::optional<MediaTime> MovieFileOutput::recordingStartTime() {
    std::optional<MediaTime> start;
    // The queue is serial, so this runs behind the frames queued so far. It blocks the caller
    // until they are handled.
    queue_.sync([this, &start] {
        if (recording_) start = recording_->startTime;
    });
    return start;
}

std::shared_ptr<PausedSpans> MovieFileOutput::currentSpans() const {
    std::lock_guard lock(mutex_);
    return spans_;
}

bool MovieFileOutput::isRecordingPaused() const {
    const auto spans = currentSpans();
    return spans && spans->isPaused();
}

void MovieFileOutput::attach(MediaTime frameDuration) {
    queue_.sync([this, frameDuration] { frameDuration_ = frameDuration; });
}

void MovieFileOutput::startRecording(const QString& path, RecordingDelegate delegate,
                                     std::shared_ptr<PausedSpans> spans) {
    if (!spans) spans = std::make_shared<PausedSpans>();
    queue_.async([this, path, delegate = std::move(delegate), spans] {
        if (recording_ && !recording_->isFinishing) {
            logger().error(QStringLiteral("The movie output is recording already; %1 is not started").arg(path));
            return;
        }
        // A recording that is still finishing does not block a new one: its completion holds its
        // own shared pointer, so replacing recording_ does not destroy it.
        recording_ = std::make_shared<Recording>();
        recording_->path = path;
        recording_->delegate = delegate;
        recording_->spans = spans;
        {
            std::lock_guard lock(mutex_);
            spans_ = spans;
        }
        isRecording_ = true;
        // Checked only after recording_ is filled in, because finish works on recording_ and
        // reports through its delegate. The client then gets didFinishRecording without a
        // didStartRecording before it.
        if (QFileInfo::exists(path)) finish(QStringLiteral("A file exists at the movie's path"));
    });
}

void MovieFileOutput::stopRecording() {
    queue_.async([this] { finish(std::nullopt); });
}

// The pause is stamped with the clock's time at the call, and appendFrame compares it with
// presentation times. Frames taken before the pause but still queued are therefore judged by when
// they were taken, not by when they are handled. Without a current recording nothing happens.
void MovieFileOutput::pauseRecording() {
    queue_.sync([] {});  // a start asked for before is in place
    if (auto spans = currentSpans()) spans->pause(HostClock::shared().now());
}

void MovieFileOutput::resumeRecording() {
    queue_.sync([] {});
    if (auto spans = currentSpans()) spans->resume(HostClock::shared().now());
}

void MovieFileOutput::appendFrame(const SampleBuffer& frame) {
    queue_.async([this, frame] {
        const auto recording = recording_;
        if (!recording || recording->isFinishing || !frame.isValid()) return;
        const std::optional<MediaTime> offset = recording->spans->pausedOffset(frame.presentationTime());
        // No offset means that the frame falls into a pause, so it is dropped. This also holds
        // before the first frame: a recording started while paused creates no writer until a frame
        // outside the pause arrives.
        if (!offset) return;
        const MediaTime written = frame.presentationTime() - *offset;
        if (!recording->writer) {
            // The movie is as large as the frames: the screen input's area at one pixel a point.
            MediaFileWriter::VideoSettings settings;
            settings.width = frame.video()->width;
            settings.height = frame.video()->height;
            // The rate is the inverse of the frame interval: 1/30 s gives 30.
            settings.expectedFrameRate = static_cast<int>(std::lround(1.0 / frameDuration_.seconds()));
            QString error;
            recording->writer =
                MediaFileWriter::create(recording->path, MediaFileWriter::FileType::quickTimeMovie, settings, &error);
            if (recording->writer) {
                // The writer belongs to the recording, so a shared pointer in its handler would
                // keep both alive for good. The comparison with recording_ keeps a late call from
                // ending a newer recording.
                recording->writer->setOutOfRoomHandler([this, weak = std::weak_ptr<Recording>(recording)] {
                    queue_.async([this, weak] {
                        if (const auto full = weak.lock(); full && full == recording_) finish(std::nullopt);
                    });
                });
            }
            if (!recording->writer || !recording->writer->startWriting()) {
                if (recording->writer) {
                    // Error text and disk state are taken before the writer is reset. With no
                    // writer left, finish reports at once instead of waiting for a completion.
                    error = recording->writer->errorString();
                    recording->ranOutOfRoom = recording->writer->ranOutOfRoom();
                }
                recording->writer.reset();
                finish(QStringLiteral("The movie cannot be written: %1").arg(error));
                return;
            }
            // The movie's own timeline has the pauses taken out, while startTime keeps the real
            // clock. A first frame presented at 10 s with an offset of 2 s starts the session at 8
            // s, and startTime stays 10 s.
            recording->writer->startSession(written);
            recording->startTime = frame.presentationTime();
            recording->firstWrittenTime = written;
            if (recording->delegate.didStartRecording) {
                recording->delegate.didStartRecording(recording->path, frame.presentationTime());
            }
        }
        // Never back in time. (Ticks come a little early or late; a frame is a frame interval long
        // only nominally, so only the order counts.)
        if (recording->lastWrittenTime.isValid() && !(recording->lastWrittenTime < written)) return;
        const MediaTime duration = frame.duration().isValid() ? frame.duration() : frameDuration_;
        // The times advance only when the writer took the frame, so a refused one does not
        // lengthen the result. Frames written at 0 and 1/30 s, each 1/30 s long, give an end, and
        // a duration, of 2/30 s.
        if (recording->writer->append(frame.copyWithTiming(written, duration))) {
            recording->lastWrittenTime = written;
            recording->endOfWrittenTime = written + duration;
        }
    });
}

// On the output's queue.
void MovieFileOutput::finish(std::optional<QString> error) {
    const auto recording = recording_;
    if (!recording || recording->isFinishing) return;
    // Set before anything else, so that a second stop, or a full disk after a stop, returns above
    // and the delegate hears of one end only. From here on appendFrame drops the frames.
    recording->isFinishing = true;
    {
        std::lock_guard lock(mutex_);
        // Without spans, pause and resume do nothing and isRecordingPaused answers false while the
        // file is being finished.
        spans_.reset();
    }
    const auto report = [this, recording](std::optional<QString> failure) {
        isRecording_ = false;
        Result result;
        result.path = recording->path;
        result.startTime = recording->startTime;
        if (recording->endOfWrittenTime.isValid())
            result.duration = recording->endOfWrittenTime - recording->firstWrittenTime;
        result.error = std::move(failure);
        result.ranOutOfRoom = recording->ranOutOfRoom || (recording->writer && recording->writer->ranOutOfRoom());
        if (recording->delegate.didFinishRecording) recording->delegate.didFinishRecording(result);
    };
    if (!recording->writer) {
        // With no writer there is no file to complete: a stop before the first frame ends here,
        // and the caller's error, if there is one, takes precedence over the general text.
        report(error ? error : std::optional<QString>(QStringLiteral("No frame was recorded")));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Counted before finishWriting, since its completion may run on another thread at once and
        // lower the count.
        ++finishesRunning_;
    }
    recording->writer->markAsFinished();
    recording->writer->finishWriting([this, recording, report, error] {
        queue_.async([this, recording, report, error] {
            // The writer's failure comes first, then a missing file; the error given to finish is
            // passed on only when the file itself is complete.
            if (recording->writer->status() != MediaFileWriter::Status::completed) {
                report(QStringLiteral("The movie was not finished: %1").arg(recording->writer->errorString()));
            } else if (!QFileInfo(recording->path).isFile()) {
                report(QStringLiteral("The movie file is missing"));
            } else {
                report(error);
            }
            // Taken only after the report, so the delegate runs without the mutex and has returned
            // before waitUntilIdle sees the count fall.
            std::lock_guard lock(mutex_);
            --finishesRunning_;
            finished_.notify_all();
        });
    });
}

// MARK: CaptureSession

CaptureSession::CaptureSession() = default;

CaptureSession::~CaptureSession() { stopRunning(); }

bool CaptureSession::canAddInput(const ScreenInput&) const {
    std::lock_guard lock(mutex_);
    return !screenInput_ && !isRunning_;
}

void CaptureSession::addInput(std::unique_ptr<ScreenInput> input) {
    std::lock_guard lock(mutex_);
    // An input that does not fit is dropped without a message, and destroyed with the parameter;
    // canAddInput tells beforehand.
    if (screenInput_ || isRunning_ || !input) return;
    screenInput_ = std::move(input);
}

bool CaptureSession::canAddOutput(const MovieFileOutput&) const {
    std::lock_guard lock(mutex_);
    return !movieOutput_ && !isRunning_;
}

void CaptureSession::addOutput(std::shared_ptr<MovieFileOutput> output) {
    std::lock_guard lock(mutex_);
    if (movieOutput_ || isRunning_ || !output) return;
    movieOutput_ = std::move(output);
}

bool CaptureSession::hasScreenInput() const {
    std::lock_guard lock(mutex_);
    return screenInput_ != nullptr;
}

bool CaptureSession::addAudioConnection(const AudioDeviceInput& input, std::shared_ptr<AudioDataOutput> output,
                                        QString* error) {
    std::lock_guard lock(mutex_);
    if (audioInput_ || !output) {
        if (error) *error = QStringLiteral("The session has a microphone already");
        return false;
    }
    audioInput_ = input;
    audioOutput_ = std::move(output);
    // Before the session runs the microphone is only noted; startRunning opens it.
    if (!isRunning_) return true;
    return startMicrophone(error);
}

bool CaptureSession::hasAudioConnection() const {
    std::lock_guard lock(mutex_);
    return audioInput_.has_value();
}

void CaptureSession::setAudioConnectionVolume(float volume) {
    // Stored before the lock is taken: a microphone starting at the same moment either reads the
    // new value in startMicrophone or is already in place for the call below.
    volume_ = volume;
    std::lock_guard lock(mutex_);
    if (microphone_) microphone_->setVolume(volume);
}

void CaptureSession::setRuntimeErrorHandler(RuntimeErrorHandler handler) {
    std::lock_guard lock(mutex_);
    runtimeErrorHandler_ = std::move(handler);
}

std::optional<CaptureSessionError> CaptureSession::startRunning() {
    std::lock_guard lock(mutex_);
    if (isRunning_) return std::nullopt;
    if (!screenInput_) return CaptureSessionError{QStringLiteral("The capture session has no screen input")};
    x11::GrabberConfiguration configuration;
    configuration.sourceRect = screenInput_->sourcePixels();
    configuration.outputSize = screenInput_->frameSize();
    configuration.minimumFrameInterval = screenInput_->minimumFrameDuration();
    configuration.showsCursor = screenInput_->capturesCursor();
    // Done before the grabber starts, so the first frame already finds the interval from which its
    // writer's frame rate is worked out.
    if (movieOutput_) movieOutput_->attach(configuration.minimumFrameInterval);
    grabber_ = std::make_unique<x11::ScreenGrabber>(screenInput_->displayName(), x11::GrabMode::plain);
    // The frame handler holds the output itself and not the session, so frames pass without taking
    // the session's mutex.
    const std::shared_ptr<MovieFileOutput> movie = movieOutput_;
    QString error;
    const bool started = grabber_->start(
        configuration,
        [movie](const SampleBuffer& frame) {
            if (movie) movie->appendFrame(frame);
        },
        [this](const QString& message) { reportRuntimeError(message); }, &error);
    if (!started) {
        grabber_.reset();
        return CaptureSessionError{error};
    }
    isRunning_ = true;
    if (audioInput_) {
        QString microphoneError;
        if (!startMicrophone(&microphoneError)) {
            logger().error(QStringLiteral("The microphone did not start: %1").arg(microphoneError));
        }
    }
    return std::nullopt;
}

// Under mutex_.
bool CaptureSession::startMicrophone(QString* error) {
    microphone_ = std::make_unique<audio::AudioCaptureStream>();
    audio::AudioCaptureStream::Options options;
    options.source = audio::AudioCaptureStream::Source::microphone;
    options.deviceID = audioInput_->deviceID;
    options.excludeCurrentProcess = false;
    options.format = AudioDataOutput::recommendedAudioFormat();
    const std::shared_ptr<AudioDataOutput> output = audioOutput_;
    QString failure;
    const bool started = microphone_->start(
        options, [output](const SampleBuffer& buffer) { output->deliver(buffer); },
        [](const QString& message) { logger().error(QStringLiteral("The microphone stopped: %1").arg(message)); },
        &failure);
    if (!started) {
        microphone_.reset();
        if (error) *error = failure;
        return false;
    }
    microphone_->setVolume(volume_);
    return true;
}

void CaptureSession::stopRunning() {
    std::unique_ptr<x11::ScreenGrabber> grabber;
    std::unique_ptr<audio::AudioCaptureStream> microphone;
    std::shared_ptr<MovieFileOutput> movie;
    {
        std::lock_guard lock(mutex_);
        if (!isRunning_) return;
        isRunning_ = false;
        // Moving the captures out under the lock leaves the members empty, and with isRunning_
        // cleared a second call returns at once.
        grabber = std::move(grabber_);
        microphone = std::move(microphone_);
        movie = movieOutput_;
    }
    // Stopped outside the lock: a handler still running may take it.
    if (grabber) {
        grabber->stop();
        logger().info(grabber->statistics().summary());
    }
    if (microphone) microphone->stop();
    // Comes after the grabber's stop: the finish is queued behind the last frames, which therefore
    // still get into the movie.
    if (movie) movie->stopRecording();
}

// On the grabber's thread: the X connection is gone. The movie keeps what was recorded.
void CaptureSession::reportRuntimeError(const QString& message) {
    // Lets only the first report through. The session still counts as running afterwards, until
    // stopRunning is called.
    if (runtimeErrorReported_.exchange(true)) return;
    logger().error(QStringLiteral("Capture session runtime error: %1").arg(message));
    RuntimeErrorHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = runtimeErrorHandler_;
        // This only queues the finish, so the grabber's thread does not wait here for the file
        // with the mutex held.
        if (movieOutput_) movieOutput_->stopRecording();
    }
    // The block carries copies of the handler and the message and nothing of the session, which
    // may be gone by the time the main thread runs it.
    if (handler) runOnMain([handler, error = CaptureSessionError{message}] { handler(error); });
}

QString captureSessionUnsupportedReason(const QByteArray& displayName) {
    // Asks for the same grab mode that startRunning uses, so the answer fits what a session would
    // try.
    return x11::screenGrabbingUnsupportedReason(displayName, x11::GrabMode::plain);
}

}  // namespace plat::capture
