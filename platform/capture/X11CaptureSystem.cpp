/*
 * Lists the displays and windows of an X server and runs capture streams over one display.
 * makeStream() looks the display up and builds a stream, which takes its outputs first and
 * captures only from startCapture() on. The grabber and the two sound streams call back on their
 * own threads into deliver(), which passes each buffer to the queue registered for its type. Two
 * locks divide the work: controlMutex_ serialises start, stop and updates, while mutex_ guards the
 * outputs the capture threads read. Picture errors end in the caller's stop handler, sound errors
 * only in the log.
 */
#include "platform/capture/X11CaptureSystem.h"

#include "platform/audio/AudioCapture.h"
#include "platform/capture/DisplayScale.h"
#include "platform/core/Logger.h"
#include "platform/x11/Displays.h"
#include "platform/x11/OnScreenWindows.h"
#include "platform/x11/ScreenGrabber.h"

#include <unistd.h>

#include <array>
#include <mutex>

namespace plat::capture {
namespace {

// A stream over one display: the screen grabber for the picture, one capture stream of the sound
// server for the system audio and one for the microphone.
class X11Stream final : public Stream {
public:
    X11Stream(x11::Display display, const ContentFilter& filter, const StreamConfiguration& configuration,
              StreamStopHandler onStopWithError, QByteArray displayName)
        : display_(std::move(display)),
          ratio_(devicePixelRatio(display_.name)),
          filter_(filter),
          configuration_(configuration),
          onStopWithError_(std::move(onStopWithError)),
          logger_(Logger::forCategory(QStringLiteral("ScreenStream"))),
          grabber_(std::move(displayName)) {}

    // Stops the capture while all members still exist, since the capture threads use them through
    // deliver().
    ~X11Stream() override { stopCapture(); }

    // Takes one output per type, and only before the start. The outputs stay fixed while
    // capturing.
    std::optional<StreamError> addStreamOutput(StreamOutputType type, SerialQueue& queue,
                                               StreamOutputHandler handler) override {
        std::lock_guard lock(mutex_);
        Output& output = outputs_[index(type)];
        if (output.queue) return StreamError{QStringLiteral("The stream already has an output of this type.")};
        if (isRunning_) return StreamError{QStringLiteral("Outputs cannot be added to a running stream.")};
        output.queue = &queue;
        output.handler = std::move(handler);
        return std::nullopt;
    }

    // Only the picture decides whether the start succeeds. Sound is started after it, and a
    // failure there is logged by startAudio() without changing the result.
    std::optional<StreamError> startCapture() override {
        std::lock_guard lock(controlMutex_);
        if (isRunning_) return StreamError{QStringLiteral("The stream is already capturing.")};
        QString error;
        if (!grabber_.start(
                grabberConfiguration(), [this](const SampleBuffer& frame) { deliver(StreamOutputType::screen, frame); },
                [this](const QString& message) { stopWithError(message); }, &error)) {
            return StreamError{error};
        }
        isRunning_ = true;
        if (configuration_.capturesAudio) startAudio(systemAudio_, audioOptions(false), StreamOutputType::audio);
        if (configuration_.captureMicrophone) startAudio(microphone_, audioOptions(true), StreamOutputType::microphone);
        return std::nullopt;
    }

    // Stopping a stream that does not run is no error, so the destructor can call this after an
    // explicit stop. controlMutex_ is held throughout; deliver() takes only mutex_, so a capture
    // thread in the middle of a delivery can still finish.
    std::optional<StreamError> stopCapture() override {
        std::lock_guard lock(controlMutex_);
        if (!isRunning_) return std::nullopt;
        grabber_.stop();
        logger_.info(grabber_.statistics().summary());
        systemAudio_.stop();
        microphone_.stop();
        isRunning_ = false;
        return std::nullopt;
    }

    // On a stopped stream this only stores the configuration, which the next start then uses. On a
    // running one the grabber is updated in place and the sound streams are started or stopped to
    // match.
    void updateConfiguration(const StreamConfiguration& configuration) override {
        std::lock_guard lock(controlMutex_);
        const StreamConfiguration previous = std::exchange(configuration_, configuration);
        if (!isRunning_) return;
        grabber_.update(grabberConfiguration());
        // The microphone is restarted only when it was just switched on, has stopped or failed to
        // start earlier, or is to use another device. Otherwise it runs on, so a change to the
        // picture alone leaves no gap in its sound.
        if (configuration.captureMicrophone &&
            (!previous.captureMicrophone || !microphone_.isRunning() ||
             configuration.microphoneCaptureDeviceID != previous.microphoneCaptureDeviceID)) {
            microphone_.stop();
            startAudio(microphone_, audioOptions(true), StreamOutputType::microphone);
        } else if (!configuration.captureMicrophone) {
            microphone_.stop();
        }
        if (configuration.capturesAudio && !systemAudio_.isRunning()) {
            startAudio(systemAudio_, audioOptions(false), StreamOutputType::audio);
        } else if (!configuration.capturesAudio) {
            systemAudio_.stop();
        }
    }

private:
    struct Output {
        SerialQueue* queue = nullptr;
        StreamOutputHandler handler;
    };

    // The enumerators serve as positions in outputs_, so a new output type needs a larger array.
    static std::size_t index(StreamOutputType type) { return static_cast<std::size_t>(type); }

    // Turns the configuration's display-local points into pixels of the root window. With a ratio
    // of 2 and a display at pixel (1920, 0), the source (10, 20, 300, 200) becomes (20, 40, 600,
    // 400) and then (1940, 40, 600, 400). Fractional edges are rounded outwards, so no part of the
    // requested area is lost. Reads configuration_, so once the stream is shared the caller must
    // hold controlMutex_.
    x11::GrabberConfiguration grabberConfiguration() const {
        x11::GrabberConfiguration grabber;
        const QRect local = toPixels(configuration_.sourceRect, ratio_);
        // Relative to the display, but not bound to it: an area may reach onto the monitors beside
        // it, which share the root's framebuffer; the grabber cuts it to the root.
        grabber.sourceRect = local.translated(display_.frame.topLeft());
        grabber.outputSize = QSize(configuration_.width, configuration_.height);
        // Without scaling, or without a usable size, the output has the size of the source in
        // pixels: 600 x 400 in the example above.
        if (!configuration_.scalesToFit || grabber.outputSize.isEmpty()) grabber.outputSize = grabber.sourceRect.size();
        grabber.minimumFrameInterval = configuration_.minimumFrameInterval;
        grabber.showsCursor = configuration_.showsCursor;
        grabber.excludedWindows = {filter_.excludedWindows.begin(), filter_.excludedWindows.end()};
        return grabber;
    }

    // Both sound streams get the same sample format; they differ in source and device. The device
    // ID is set for the microphone only.
    audio::AudioCaptureStream::Options audioOptions(bool microphone) const {
        audio::AudioCaptureStream::Options options;
        options.source =
            microphone ? audio::AudioCaptureStream::Source::microphone : audio::AudioCaptureStream::Source::systemAudio;
        options.deviceID = microphone ? configuration_.microphoneCaptureDeviceID : QString();
        options.excludeCurrentProcess = configuration_.excludesCurrentProcessAudio;
        options.format = AudioFormat{configuration_.sampleRate, configuration_.channelCount, SampleFormat::f32, true};
        return options;
    }

    // Sound is a part of the recording, not a condition of it: a missing sound server or
    // microphone leaves that track silent and the picture running.
    void startAudio(audio::AudioCaptureStream& stream, const audio::AudioCaptureStream::Options& options,
                    StreamOutputType type) {
        QString error;
        const bool started = stream.start(
            options, [this, type](const SampleBuffer& buffer) { deliver(type, buffer); },
            [this, type](const QString& message) {
                logger_.error(QStringLiteral("%1 capture stopped: %2")
                                  .arg(type == StreamOutputType::microphone ? "Microphone" : "System audio", message));
            },
            &error);
        if (!started) {
            logger_.error(QStringLiteral("%1 capture did not start: %2")
                              .arg(type == StreamOutputType::microphone ? "Microphone" : "System audio", error));
        }
    }

    // Runs on the capture threads. The handler is copied into the queued job together with the
    // buffer, so it runs outside the lock and the job needs nothing of this stream, even if it
    // runs after the stream is gone. Buffers of a type without an output are dropped.
    void deliver(StreamOutputType type, const SampleBuffer& buffer) {
        std::lock_guard lock(mutex_);
        const Output& output = outputs_[index(type)];
        if (!output.queue) return;
        output.queue->async([handler = output.handler, buffer, type] { handler(buffer, type); });
    }

    // The exchange lets only the first error through, even if several arrive at once. isRunning_
    // stays set, so stopCapture() still has its work to do afterwards.
    void stopWithError(const QString& message) {
        if (stoppedWithError_.exchange(true)) return;
        if (onStopWithError_) onStopWithError_(StreamError{message});
    }

    // Must stay declared before ratio_: members are initialised in this order, and the ratio is
    // looked up by the name held here.
    const x11::Display display_;
    const double ratio_;
    const ContentFilter filter_;
    StreamConfiguration configuration_;  // under controlMutex_
    const StreamStopHandler onStopWithError_;
    std::mutex controlMutex_;  // start, stop and updates
    std::mutex mutex_;         // the outputs, read by the capture threads
    std::array<Output, 3> outputs_;
    // Atomic because it is written under controlMutex_ but read by addStreamOutput() under mutex_.
    std::atomic<bool> isRunning_ = false;
    std::atomic<bool> stoppedWithError_ = false;
    const Logger logger_;
    // Last: their threads call back into the members above until they are stopped.
    x11::ScreenGrabber grabber_;
    audio::AudioCaptureStream systemAudio_;
    audio::AudioCaptureStream microphone_;
};

}  // namespace

X11CaptureSystem::X11CaptureSystem(QString ownBundleIdentifier, QByteArray displayName)
    : ownBundleIdentifier_(std::move(ownBundleIdentifier)), displayName_(std::move(displayName)) {}

bool X11CaptureSystem::isSupported(const QByteArray& displayName) { return x11::supportsScreenGrabbing(displayName); }

QString X11CaptureSystem::unsupportedReason(const QByteArray& displayName) {
    return x11::screenGrabbingUnsupportedReason(displayName);
}

std::variant<ShareableContent, StreamError> X11CaptureSystem::fetchShareableContent(bool excludingDesktopWindows,
                                                                                    bool onScreenWindowsOnly) {
    // Every window the X server lists is on screen, and it keeps no separate desktop layer.
    (void)excludingDesktopWindows, (void)onScreenWindowsOnly;
    const auto displays = x11::displays(displayName_);
    if (displays.empty()) return StreamError{QStringLiteral("The X display cannot be reached.")};
    ShareableContent content;
    for (const auto& display : displays) {
        content.displays.push_back({display.id, display.name, toPoints(display.frame, devicePixelRatio(display.name))});
    }
    // One ratio, that of the first display, converts all window frames; the check above guarantees
    // there is one. With a ratio of 2, a window of 800 x 600 pixels is listed as 400 x 300 points.
    const double ratio = devicePixelRatio(displays.front().name);
    const auto ownProcess = static_cast<std::int64_t>(::getpid());
    for (const auto& window : x11::onScreenWindows(displayName_)) {
        ShareableWindow shared;
        shared.windowID = window.id;
        // Ownership is decided by process ID; windows of other processes keep nullopt.
        if (window.processId == ownProcess) shared.owningBundleIdentifier = ownBundleIdentifier_;
        shared.title = window.title;
        shared.frame = toPoints(window.frame, ratio);
        content.windows.push_back(std::move(shared));
    }
    return content;
}

// Looks the display up anew, because it may have gone since the content was fetched. The result is
// null when no display has the filter's ID, so callers must check it.
std::unique_ptr<Stream> X11CaptureSystem::makeStream(const ContentFilter& filter,
                                                     const StreamConfiguration& configuration,
                                                     StreamStopHandler onStopWithError) {
    for (auto& display : x11::displays(displayName_)) {
        if (display.id == filter.displayID) {
            return std::make_unique<X11Stream>(std::move(display), filter, configuration, std::move(onStopWithError),
                                               displayName_);
        }
    }
    return nullptr;
}

}  // namespace plat::capture
