#pragma once

#include "platform/capture/CaptureSession.h"
#include "platform/capture/PausedSpans.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "video/capture/RecordingStatusJoin.h"
#include "video/capture/ScreenRecorderType.h"
#include "video/capture/TRSystemAudioRecorder.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace plat {
class MediaFileWriter;
}

namespace tarvo::video {

// The capture-session engine: for X servers without what screen streams need (Composite,
// Damage). The screen goes through a capture session into a movie at the client's path (or
// "<uuid>.mov" in the recordings folder), encoded by the session's movie output; the microphone
// goes through the session's audio data output, on a queue of its own, into "<uuid>.wav", which
// is exported after the stop to "<uuid>.m4a" lined up with the movie's first frame to the sample;
// system audio comes from a TRSystemAudioRecorder. The report goes out once all three are done.
//
// One engine records one recording: a second start is ignored, a second stop does nothing.
// Pausing leaves the paused span out of every file. A start that records nothing (no such display,
// a screen that cannot be grabbed) sends the error report at once, never didStartRecording. A
// runtime error (the X connection lost) ends the recording like a stop and reports it as an error
// with the files recorded up to there; so does a full disk, as kOutOfRoomError, with every file
// ended where the room ran out. A movie that was not finished is not reported.
class ScreenRecorder final : public ScreenRecorderType,
                             public DiscardableRecorder,
                             private TRSystemAudioRecorderDelegate {
public:
    struct Dependencies {
        std::function<bool()> isMicrophoneAuthorized;  // default: TCCHelper for audio
        QString outputDirectory;                       // default: the recordings folder
        QByteArray displayName;                        // the X display; empty: $DISPLAY
        // Default: a TRSystemAudioRecorderImpl on the default sink's monitor.
        std::function<std::unique_ptr<TRSystemAudioRecorder>()> makeSystemAudioRecorder;
    };

    explicit ScreenRecorder(ScreenRecorderDelegate* delegate);
    ScreenRecorder(ScreenRecorderDelegate* delegate, Dependencies dependencies);
    ~ScreenRecorder() override;

    bool isSystemAudioRecordingSupported() const override { return isSystemAudioRecordingSupported_; }
    void toggleMic(bool on) override;
    std::optional<plat::audio::Microphone> selectedMicrophone() const override;
    void setSelectedMicrophone(const std::optional<plat::audio::Microphone>& microphone) override;
    void toggleSystemAudio(bool on) override;
    void startRecording(QScreen* screen, std::uint32_t screenId, const QRectF& rect, const QString& outputFilePath,
                        bool isMicOn, bool isSystemAudioOn) override;
    void stopRecording() override;
    void pauseRecording() override;
    void resumeRecording() override;
    // Stops and deletes every file of the recording on the engine's queue, exports nothing, and
    // reports nothing; the engine may be destroyed right after it.
    void discardRecording() override;

    bool isRecording() const { return movieOutput_->isRecording(); }
    bool isRecordingPaused() const { return movieOutput_->isRecordingPaused(); }
    // The movie's first frame on HostClock; nullopt before the movie started.
    std::optional<plat::MediaTime> videoRecordingStartedAt() const;
    // The microphone's WAVE intermediate once the microphone is set up; for tests.
    std::optional<QString> micAudioFilePath() const;
    // Waits until the engine's queues have run everything given to them so far.
    void waitUntilIdle();

private:
    struct MicTrack;

    void discardOnQueue();
    void beginRecording(QScreen* screen, std::uint32_t screenId, QRectF rect, QString outputFilePath);
    std::optional<QString> configureCaptureSession(std::uint32_t screenId, const QRectF& rect);
    void setUpMicrophone();
    void failStart(const QString& error);
    void handleMicBuffer(const plat::SampleBuffer& buffer);
    void stopOnQueue();
    void movieDidStart(plat::MediaTime startTime);
    void movieDidFinish(const plat::capture::MovieFileOutput::Result& result);
    void micDidFinishWriting();
    void didFinishSystemAudioRecording(TRSystemAudioRecorder& sender) override;
    void systemAudioRecorderRanOutOfRoom(TRSystemAudioRecorder& sender) override;
    void stopForWantOfRoom();
    void act(RecordingStatusJoin::Action action);
    void exportMicAudio();
    void reportRecordingResult();
    void deleteFiles();

    std::weak_ptr<ScreenRecorderDelegate*> delegate_;
    Dependencies dependencies_;
    const plat::Logger logger_;
    const std::unique_ptr<TRSystemAudioRecorder> systemAudioRecorder_;
    const bool isSystemAudioRecordingSupported_;

    mutable std::mutex mutex_;  // the fields read from the client's thread
    std::optional<plat::audio::Microphone> selectedMicrophone_;
    std::optional<plat::MediaTime> videoRecordingStartedAt_;
    std::optional<QString> micAudioFilePath_;

    std::atomic<bool> isStarted_ = false;
    std::atomic<bool> isStopped_ = false;
    std::atomic<bool> isDiscarded_ = false;
    std::atomic<bool> isGoingAway_ = false;
    std::atomic<bool> isMicOn_ = false;
    std::atomic<bool> isPaused_ = false;
    // The recording's pauses, shared by the movie and the microphone.
    const std::shared_ptr<plat::capture::PausedSpans> spans_ = std::make_shared<plat::capture::PausedSpans>();

    // On the engine queue only.
    plat::capture::CaptureSession captureSession_;
    bool isSessionConfigured_ = false;
    bool hasMicChain_ = false;
    RecordingStatusJoin join_;
    QString filePath_;
    std::optional<QString> runtimeError_;
    std::optional<QString> startError_;
    bool isVideoUsable_ = false;
    plat::MediaTime videoDuration_ = plat::MediaTime::invalid();
    std::optional<QString> exportedMicAudioFilePath_;

    const std::shared_ptr<plat::capture::MovieFileOutput> movieOutput_;
    const std::shared_ptr<plat::capture::AudioDataOutput> micOutput_;
    std::unique_ptr<MicTrack> mic_;  // on the microphone queue only

    // Last, so they stop (running what they hold) before the fields their work uses go away.
    plat::SerialQueue exportQueue_{QStringLiteral("ScreenRecorderEx")};
    plat::SerialQueue micQueue_{QStringLiteral("ScreenRecorderMic")};
    plat::SerialQueue engineQueue_{QStringLiteral("ScreenRecorder")};
};

}  // namespace tarvo::video
