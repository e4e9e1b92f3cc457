#pragma once

#include "platform/capture/PausedSpans.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QScreen;

namespace plat {
class MediaFileWriter;
}

namespace plat::audio {
class AudioCaptureStream;
}

namespace tarvo::video {

class TRSystemAudioRecorder;

// Told once per stop, on the main thread, that the recorder has finished, and when the disk filled;
// held weakly.
class TRSystemAudioRecorderDelegate {
public:
    TRSystemAudioRecorderDelegate();
    virtual ~TRSystemAudioRecorderDelegate();
    TRSystemAudioRecorderDelegate(const TRSystemAudioRecorderDelegate&) = delete;
    TRSystemAudioRecorderDelegate& operator=(const TRSystemAudioRecorderDelegate&) = delete;

    virtual void didFinishSystemAudioRecording(TRSystemAudioRecorder& sender) = 0;
    // The disk filled while recording: the file ends there, and the recorder takes no more sound.
    virtual void systemAudioRecorderRanOutOfRoom(TRSystemAudioRecorder& sender) { (void)sender; }

    // A handle that empties when this delegate is destroyed.
    std::weak_ptr<TRSystemAudioRecorderDelegate*> weakReference() const { return self_; }

private:
    std::shared_ptr<TRSystemAudioRecorderDelegate*> self_;
};

// Records the computer's sound beside the capture-session engine's movie, into a file of its own.
class TRSystemAudioRecorder {
public:
    virtual ~TRSystemAudioRecorder() = default;

    virtual void setDelegate(TRSystemAudioRecorderDelegate* delegate) = 0;
    // The finished M4A file; nullopt until an export completed.
    virtual std::optional<QString> systemAudioFilePath() const = 0;
    // Starts recording; `isRecording` is whether the sound is on at first (off: silence).
    virtual void start(QScreen* screen, std::uint32_t displayID, bool isRecording) = 0;
    // Stops; `videoRecordingStartedAt` is the movie's first frame on HostClock, nullopt when the
    // movie never started (then there is nothing to line the sound up with, and no file).
    virtual void stop(std::optional<plat::MediaTime> videoRecordingStartedAt) = 0;
    virtual void toggle(bool isRecording) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Stops, also after a stop, and deletes every file of the recording; returns once they are
    // gone. No finish message follows a discard that comes before the stop.
    virtual void discard() = 0;
};

// Where system audio is not recorded: accepts everything, records nothing, never reports.
class TRSystemAudioRecorderNothing final : public TRSystemAudioRecorder {
public:
    void setDelegate(TRSystemAudioRecorderDelegate*) override {}
    std::optional<QString> systemAudioFilePath() const override { return std::nullopt; }
    void start(QScreen*, std::uint32_t, bool) override {}
    void stop(std::optional<plat::MediaTime>) override {}
    void toggle(bool) override {}
    void pause() override {}
    void resume() override {}
    void discard() override {}
};

// System audio from the default sink's monitor (this program's own sounds included), no screen
// grab: 16-bit 44.1 kHz stereo into "<uuid>.wav", after the stop exported to "<uuid>.m4a" lined
// up with the movie's first frame to the sample (silence before a late start, cut before an early
// one). Switched off, the sound is written as silence; paused spans are left out, as the movie
// leaves them out. The WAVE is deleted after a completed export. The finish message goes to the
// delegate exactly once per recorder, on every path; a second stop does nothing. A stop that
// comes before the capture has started leaves nothing running.
class TRSystemAudioRecorderImpl final : public TRSystemAudioRecorder {
public:
    struct Dependencies {
        QString outputDirectory;  // default: the recordings folder
        // Whether the display exists; default: the X server's displays. Runs on the recorder's queue.
        std::function<bool(std::uint32_t displayID)> displayExists;
        QString monitorDeviceID;             // empty: the default sink's monitor
        const plat::Clock* clock = nullptr;  // default: HostClock
    };

    TRSystemAudioRecorderImpl();
    explicit TRSystemAudioRecorderImpl(Dependencies dependencies);
    ~TRSystemAudioRecorderImpl() override;

    void setDelegate(TRSystemAudioRecorderDelegate* delegate) override;
    std::optional<QString> systemAudioFilePath() const override;
    void start(QScreen* screen, std::uint32_t displayID, bool isRecording) override;
    void stop(std::optional<plat::MediaTime> videoRecordingStartedAt) override;
    void toggle(bool isRecording) override { isRecording_ = isRecording; }
    void pause() override;
    void resume() override;
    void discard() override;

    // The intermediate's path once started; for tests.
    std::optional<QString> wavePath() const;
    bool isCapturing() const;
    // Waits until the recorder's queue has run everything given to it so far.
    void waitUntilIdle() {
        queue_.sync([] {});
    }

    static constexpr int kSampleRateHz = 44100;
    static constexpr int kChannels = 2;

private:
    void startCapture(std::uint32_t displayID);
    void handleBuffer(const plat::SampleBuffer& buffer);
    void finish(std::optional<plat::MediaTime> videoRecordingStartedAt);
    void sendFinish();
    // On the main thread, to a delegate that still exists.
    void tellDelegate(std::function<void(TRSystemAudioRecorderDelegate&)> message);

    Dependencies dependencies_;
    mutable std::mutex mutex_;
    std::weak_ptr<TRSystemAudioRecorderDelegate*> delegate_;  // under mutex_
    std::optional<QString> systemAudioFilePath_;              // under mutex_
    std::optional<QString> wavePath_;                         // under mutex_
    std::atomic<bool> isRecording_ = false;
    std::atomic<bool> isStopped_ = false;
    plat::capture::PausedSpans spans_;
    // On the recorder's queue only.
    std::unique_ptr<plat::MediaFileWriter> writer_;
    std::optional<plat::MediaTime> firstWrittenTime_;
    plat::MediaTime endOfWrittenTime_ = plat::MediaTime::invalid();
    std::unique_ptr<plat::audio::AudioCaptureStream> stream_;
    plat::SerialQueue queue_{QStringLiteral("SystemAudioRec")};  // last: its work uses the fields above
};

}  // namespace tarvo::video
