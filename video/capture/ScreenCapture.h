#pragma once

#include "platform/capture/Stream.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "video/capture/AudioAssetWriter.h"
#include "video/capture/RecordingTimeline.h"
#include "video/capture/ScreenAssetWriter.h"
#include "video/capture/ScreenRecorderType.h"
#include "video/capture/SilentBufferCreator.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace plat {
class AlertPresenter;
}

namespace tarvo::video {

// The stream engine: records one area of one display through a screen stream, handing screen
// frames, system audio and microphone audio to three writers that produce "<id>.mov",
// "<id>-mic.m4a" and "<id>-system.m4a". Pausing cuts the paused span out of all three files. When
// the disk fills, the recording stops by itself and is reported as the error kOutOfRoomError with
// its files, ended where the room ran out.
//
// Start, stop, cancel and reset run in order on the engine's own queue, so a stop waits for a
// start that is still setting up. Each recording has a generation; buffers of an older stream are
// dropped.
class ScreenCapture final : public ScreenRecorderType, public ResettableRecorder {
public:
    struct Dependencies {
        std::shared_ptr<plat::capture::CaptureSystem> captureSystem;  // default: the X11 capture system
        const plat::Clock* clock = nullptr;                           // default: HostClock
        std::shared_ptr<plat::AlertPresenter> alertPresenter;         // default: Qt message boxes
        std::function<bool()> isMicrophoneAuthorized;                 // default: TCCHelper for audio
        std::function<int()> maxFrameRate;                            // default: UserDefaultsHelper
        QString outputDirectory;                                      // default: the recordings folder
        QString ownBundleIdentifier;                                  // default: this program's
    };

    explicit ScreenCapture(ScreenRecorderDelegate* delegate);
    ScreenCapture(ScreenRecorderDelegate* delegate, Dependencies dependencies);
    ~ScreenCapture() override;

    bool isSystemAudioRecordingSupported() const override { return true; }
    void toggleMic(bool on) override;
    std::optional<plat::audio::Microphone> selectedMicrophone() const override;
    void setSelectedMicrophone(const std::optional<plat::audio::Microphone>& microphone) override;
    void toggleSystemAudio(bool on) override;
    void startRecording(QScreen* screen, std::uint32_t screenId, const QRectF& rect, const QString& outputFilePath,
                        bool isMicOn, bool isSystemAudioOn) override;
    void stopRecording() override;
    void pauseRecording() override;
    void resumeRecording() override;

    void cancelRecording() override;
    void resetRecordingStatus() override;

    // The stream's source rectangle for `rect` (bottom-left origin) on a display `displayHeight`
    // points high: the same rectangle with a top-left origin.
    static QRectF sourceRect(const QRectF& rect, double displayHeight);

    // The webcam window's title: the one window of this program that stays in the movie.
    static inline const QString kCameraWindowTitle = QStringLiteral("Camera");

    bool isPaused() const;
    const ScreenAssetWriter& screenAssetWriter() const { return *screenAssetWriter_; }
    const AudioAssetWriter& systemAudioAssetWriter() const { return *systemAudioAssetWriter_; }
    const AudioAssetWriter& microphoneAssetWriter() const { return *microphoneAssetWriter_; }
    // Waits until everything queued on the engine's queue and the writers' queues has run.
    void waitUntilIdle();

private:
    struct Recording;
    class PendingAlert;

    void beginRecording(std::uint32_t screenId, QRectF rect, bool isMicOn, bool isSystemAudioOn);
    std::optional<plat::capture::StreamError> setUpStream(const std::shared_ptr<Recording>& recording,
                                                          std::uint32_t screenId, const QRectF& rect);
    std::optional<plat::capture::StreamError> startStreamCapture(const std::shared_ptr<Recording>& recording);
    void presentAlert(const plat::capture::StreamError& error);
    void notifyRecordingStarted();
    void handleSampleBuffer(const std::shared_ptr<Recording>& recording, const plat::SampleBuffer& buffer,
                            plat::capture::StreamOutputType type);
    // `writtenMicrophoneBuffer` is on the written timeline (pauses taken out).
    void appendSilentLeadIn(plat::MediaTime movieStart, const plat::SampleBuffer& writtenMicrophoneBuffer);
    void stopStreamCapture(Recording& recording);
    // `stopsStream`: the stream still runs and is stopped first (not after the stream's own error).
    void finishRecording(std::optional<plat::capture::StreamError> error, bool stopsStream);
    static void reportRecordingResult(const std::weak_ptr<ScreenRecorderDelegate*>& delegate,
                                      const std::optional<plat::capture::StreamError>& error,
                                      const std::optional<QString>& video, const std::optional<QString>& mic,
                                      const std::optional<QString>& system);
    std::shared_ptr<Recording> currentRecording() const;
    void drainWriterQueues();

    std::weak_ptr<ScreenRecorderDelegate*> delegate_;
    // Empties when the engine goes (on the main thread): what reaches the main thread from the
    // writers' threads finds the engine through it.
    std::shared_ptr<ScreenCapture*> self_ = std::make_shared<ScreenCapture*>(this);
    Dependencies dependencies_;
    plat::Logger logger_;
    // Fixed for the engine's life; each start prepares them again under a new name.
    std::shared_ptr<ScreenAssetWriter> screenAssetWriter_;
    std::shared_ptr<AudioAssetWriter> systemAudioAssetWriter_;
    std::shared_ptr<AudioAssetWriter> microphoneAssetWriter_;
    SilentBufferCreator silentBufferCreator_;

    mutable std::mutex stateMutex_;  // guards the fields below; never held while calling out
    std::optional<plat::audio::Microphone> selectedMicrophone_;
    std::shared_ptr<Recording> recording_;
    std::shared_ptr<PendingAlert> pendingAlert_;
    bool isFinishing_ = false;
    bool isGoingAway_ = false;
    bool isPaused_ = false;

    std::atomic<std::uint64_t> generation_ = 0;
    plat::SerialQueue engineQueue_{QStringLiteral("ScreenCapture")};  // last: its work uses the fields above
};

}  // namespace tarvo::video
