#pragma once

#include "platform/capture/PausedSpans.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QByteArray>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace plat {
class MediaFileWriter;
}

namespace plat::x11 {
class ScreenGrabber;
}

namespace plat::audio {
class AudioCaptureStream;
}

// The capture-session façade of the second recording engine: a session with inputs (the screen
// of one display, a microphone) and outputs (a movie file that encodes itself, microphone buffers
// handed to the client). Unlike the screen streams it needs nothing of the X server beyond what
// every server has: shared memory where the server offers it, plain image requests where it does
// not, the cursor where XFixes is there; no Damage, no Composite, and no window is left out.
namespace plat::capture {

struct CaptureSessionError {
    QString message;
};

// The screen of one display as a session input.
class ScreenInput {
public:
    // The frame rate cap of the session engine: at most 30 frames a second.
    static constexpr std::int32_t kDefaultFramesPerSecond = 30;

    // nullptr when the X server has no display with this identifier (or cannot be reached).
    static std::unique_ptr<ScreenInput> forDisplay(std::uint32_t displayID, const QByteArray& displayName = {});

    std::uint32_t displayID() const { return displayID_; }
    const QByteArray& displayName() const { return displayName_; }
    // The display's size in points.
    QSize displaySize() const;

    // The area to record in display-local points with the origin at the display's bottom-left
    // corner (y up), as the recorder's client gives it; empty: the whole display.
    void setCropRect(const QRectF& rect) { cropRect_ = rect; }
    QRectF cropRect() const { return cropRect_; }
    void setMinimumFrameDuration(MediaTime duration) { minimumFrameDuration_ = duration; }
    MediaTime minimumFrameDuration() const { return minimumFrameDuration_; }
    void setCapturesCursor(bool captures) { capturesCursor_ = captures; }
    bool capturesCursor() const { return capturesCursor_; }

    // The area grabbed, in root-window pixels, and the size of the frames: one pixel per point, so
    // the movie is as large as the area in points. The area may reach onto the monitors beside the
    // display, which share the root's framebuffer; the grabber cuts it to the root.
    QRect sourcePixels() const;
    QSize frameSize() const;

private:
    ScreenInput(std::uint32_t displayID, QByteArray displayName, QRect framePixels, double pixelsPerPoint);

    std::uint32_t displayID_;
    QByteArray displayName_;
    QRect framePixels_;  // the display in root-window pixels
    double pixelsPerPoint_;
    QRectF cropRect_;
    MediaTime minimumFrameDuration_ = MediaTime::make(1, kDefaultFramesPerSecond);
    bool capturesCursor_ = true;
};

// A microphone as a session input: a source of the sound server by its unique id.
struct AudioDeviceInput {
    QString deviceID;  // empty: the server's default source
};

// Hands the connected microphone's buffers to a handler on the client's queue, in the format a
// WAVE writer takes as it is.
class AudioDataOutput {
public:
    using SampleBufferHandler = std::function<void(const SampleBuffer&)>;

    // The queue must outlive the session's running.
    void setSampleBufferHandler(SampleBufferHandler handler, SerialQueue* queue);
    // 16-bit, 44.1 kHz, stereo, interleaved: what the WAVE intermediates hold.
    static AudioFormat recommendedAudioFormat() { return AudioFormat{44100, 2, SampleFormat::s16, true}; }

private:
    friend class CaptureSession;
    void deliver(const SampleBuffer& buffer);

    std::mutex mutex_;
    SampleBufferHandler handler_;
    SerialQueue* queue_ = nullptr;
};

// Writes the session's screen into a QuickTime movie (H.264) of its own: frames go to the
// encoder from the grabber's thread, the callbacks come from the output's own thread. Pausing
// leaves the paused span out of the movie (frames are judged by their presentation time). When the
// disk fills, the output ends the movie there by itself, as a stop would (Result::ranOutOfRoom).
class MovieFileOutput {
public:
    struct Result {
        QString path;
        std::optional<MediaTime> startTime;  // the first frame's presentation time (HostClock)
        MediaTime duration = MediaTime::zero();
        // Why the file is not a usable movie: no frame was written, the encoder failed, the
        // recording ended with the session's runtime error. Empty: the file is complete.
        std::optional<QString> error;
        // The disk filled: the output stopped by itself, and the movie ends where the room ran out.
        bool ranOutOfRoom = false;
    };
    struct RecordingDelegate {
        // Once the first frame is written, with its presentation time.
        std::function<void(const QString& path, MediaTime startTime)> didStartRecording;
        // Once per started recording, after the file is finished (or given up).
        std::function<void(const Result& result)> didFinishRecording;
    };

    MovieFileOutput();
    ~MovieFileOutput();  // a recording still running is finished first
    MovieFileOutput(const MovieFileOutput&) = delete;
    MovieFileOutput& operator=(const MovieFileOutput&) = delete;

    // Starts a movie at `path` (which must not exist) once the session runs with a screen input.
    // A second start while recording is refused (logged); the delegate hears of nothing. `spans`:
    // pauses shared with the client's other tracks (a pause taken there holds here too, also one
    // taken before the start); none: the output's own.
    void startRecording(const QString& path, RecordingDelegate delegate, std::shared_ptr<PausedSpans> spans = {});
    void stopRecording();
    void pauseRecording();
    void resumeRecording();
    bool isRecording() const { return isRecording_; }
    bool isRecordingPaused() const;
    // Waits until everything queued on the output's thread has run.
    void waitUntilIdle();
    // The current recording's first frame (HostClock), once the frames handed to the output so far
    // are handled; nullopt when none was written.
    std::optional<MediaTime> recordingStartTime();

private:
    friend class CaptureSession;
    struct Recording;
    void attach(MediaTime frameDuration);
    void appendFrame(const SampleBuffer& frame);
    void sessionFailed(const QString& error);
    void finish(std::optional<QString> error);

    std::shared_ptr<PausedSpans> currentSpans() const;

    MediaTime frameDuration_ = MediaTime::make(1, ScreenInput::kDefaultFramesPerSecond);
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::shared_ptr<PausedSpans> spans_;    // the recording's, under mutex_
    int finishesRunning_ = 0;               // under mutex_
    std::shared_ptr<Recording> recording_;  // on the output's queue only
    std::atomic<bool> isRecording_ = false;
    SerialQueue queue_{QStringLiteral("MovieFileOutput")};  // last: its work uses the fields above
};

// One capture session: a screen input feeding a movie-file output, and a microphone connected to
// an audio data output. Configure it, then startRunning; the microphone may also be connected
// while it runs. A lost X connection is the session's runtime error: it is reported once, on the
// main thread, and the movie's recording ends with that error. A microphone that fails leaves its
// track to end there (logged), never the picture.
class CaptureSession {
public:
    using RuntimeErrorHandler = std::function<void(const CaptureSessionError& error)>;

    CaptureSession();
    ~CaptureSession();  // stops running
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // One screen input and one movie output per session, before it runs.
    bool canAddInput(const ScreenInput& input) const;
    void addInput(std::unique_ptr<ScreenInput> input);
    bool canAddOutput(const MovieFileOutput& output) const;
    void addOutput(std::shared_ptr<MovieFileOutput> output);
    bool hasScreenInput() const;

    // Connects `input` to `output`, also while running (its capture starts at once); false when a
    // microphone is connected already or, while running, when it cannot be started.
    bool addAudioConnection(const AudioDeviceInput& input, std::shared_ptr<AudioDataOutput> output,
                            QString* error = nullptr);
    bool hasAudioConnection() const;
    // 1 passes the microphone unchanged, 0 mutes it (the buffers keep coming, silent).
    void setAudioConnectionVolume(float volume);

    void setRuntimeErrorHandler(RuntimeErrorHandler handler);

    // Starts the screen grab and the microphone. An error when there is no screen input, or the
    // screen cannot be grabbed; a microphone that cannot start is logged and left out.
    std::optional<CaptureSessionError> startRunning();
    // Blocking: no buffer is handed on after it returns. A movie still recording is finished.
    void stopRunning();
    bool isRunning() const { return isRunning_; }

private:
    bool startMicrophone(QString* error);
    void reportRuntimeError(const QString& message);

    mutable std::mutex mutex_;  // configuration and start/stop
    std::unique_ptr<ScreenInput> screenInput_;
    std::shared_ptr<MovieFileOutput> movieOutput_;
    std::optional<AudioDeviceInput> audioInput_;
    std::shared_ptr<AudioDataOutput> audioOutput_;
    std::atomic<float> volume_ = 1.0F;
    RuntimeErrorHandler runtimeErrorHandler_;
    std::atomic<bool> isRunning_ = false;
    std::atomic<bool> runtimeErrorReported_ = false;
    // Last: their threads call back into the members above until they are stopped.
    std::unique_ptr<x11::ScreenGrabber> grabber_;
    std::unique_ptr<audio::AudioCaptureStream> microphone_;
};

// Whether the session can grab this X server's screen (it needs no extension, only a reachable
// display of a 32-bit true-colour screen); empty when it can, else why not.
QString captureSessionUnsupportedReason(const QByteArray& displayName = {});

}  // namespace plat::capture
