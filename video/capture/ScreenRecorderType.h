#pragma once

#include "platform/audio/AudioCapture.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QScreen;

namespace tarvo::video {

// The error an engine reports when it stopped by itself because the disk filled; the files it
// reports with it hold the recording up to there, ended playable.
inline const QString kOutOfRoomError = QStringLiteral("There is no room left on the disk.");

// How an engine reports back to its client (the control bar). Every message is sent on the main
// thread. The engine holds its delegate weakly: a delegate that is destroyed (on the main thread)
// receives nothing more.
class ScreenRecorderDelegate {
public:
    ScreenRecorderDelegate();
    virtual ~ScreenRecorderDelegate();
    ScreenRecorderDelegate(const ScreenRecorderDelegate&) = delete;
    ScreenRecorderDelegate& operator=(const ScreenRecorderDelegate&) = delete;

    virtual void didStartRecording() = 0;
    // Once per recording that ends without an error; each path may be missing.
    virtual void didFinishRecording(const std::optional<QString>& videoFilePath,
                                    const std::optional<QString>& micAudioFilePath,
                                    const std::optional<QString>& systemAudioFilePath) = 0;
    // Declared for clients; no engine sends it.
    virtual void didFinishMicAudioRecording() {}
    // The optional error report: sent only to a delegate that answers true here.
    virtual bool implementsStopWithError() const { return false; }
    virtual void didStopRecordingWithError(const QString& error, const std::optional<QString>& videoFilePath,
                                           const std::optional<QString>& micAudioFilePath,
                                           const std::optional<QString>& systemAudioFilePath) {
        (void)error, (void)videoFilePath, (void)micAudioFilePath, (void)systemAudioFilePath;
    }

    // A handle that empties when this delegate is destroyed.
    std::weak_ptr<ScreenRecorderDelegate*> weakReference() const { return self_; }

private:
    std::shared_ptr<ScreenRecorderDelegate*> self_;
};

// A recording engine. Created with its delegate; client calls come from the main thread.
class ScreenRecorderType {
public:
    virtual ~ScreenRecorderType() = default;

    virtual bool isSystemAudioRecordingSupported() const = 0;
    // Switches the microphone track on or off, also during a recording.
    virtual void toggleMic(bool on) = 0;
    // The microphone to record; nullopt: the system's default input.
    virtual std::optional<plat::audio::Microphone> selectedMicrophone() const = 0;
    virtual void setSelectedMicrophone(const std::optional<plat::audio::Microphone>& microphone) = 0;
    virtual void toggleSystemAudio(bool on) = 0;
    // Records `rect` (points, in the screen's own coordinates with the origin at its bottom-left
    // corner) of the display `screenId`.
    virtual void startRecording(QScreen* screen, std::uint32_t screenId, const QRectF& rect,
                                const QString& outputFilePath, bool isMicOn, bool isSystemAudioOn) = 0;
    virtual void stopRecording() = 0;
    virtual void pauseRecording() = 0;
    virtual void resumeRecording() = 0;
};

// What an engine that can start over in place offers besides: the control bar's refresh sends
// cancelRecording, resetRecordingStatus and a new start to the same engine. Found with dynamic_cast.
class ResettableRecorder {
public:
    virtual ~ResettableRecorder() = default;
    virtual void cancelRecording() = 0;
    virtual void resetRecordingStatus() = 0;
};

// What an engine that cannot start over offers for a cancel: it stops and deletes every file of
// the recording, and reports nothing; the files go even when the engine is destroyed right after
// the call. Found with dynamic_cast.
class DiscardableRecorder {
public:
    virtual ~DiscardableRecorder() = default;
    virtual void discardRecording() = 0;
};

// The engine where none can run here: it records nothing and carries the reason, for the control
// bar to show. A start reports that reason at once, as a start that records nothing does: the
// error report (to a delegate that takes it) with no files, and never didStartRecording. The other
// calls change nothing but the selected microphone.
class UnavailableRecorder final : public ScreenRecorderType {
public:
    UnavailableRecorder(ScreenRecorderDelegate* delegate, QString reason);

    const QString& reason() const { return reason_; }

    bool isSystemAudioRecordingSupported() const override { return false; }
    void toggleMic(bool) override {}
    std::optional<plat::audio::Microphone> selectedMicrophone() const override { return selectedMicrophone_; }
    void setSelectedMicrophone(const std::optional<plat::audio::Microphone>& microphone) override {
        selectedMicrophone_ = microphone;
    }
    void toggleSystemAudio(bool) override {}
    void startRecording(QScreen* screen, std::uint32_t screenId, const QRectF& rect, const QString& outputFilePath,
                        bool isMicOn, bool isSystemAudioOn) override;
    void stopRecording() override {}
    void pauseRecording() override {}
    void resumeRecording() override {}

private:
    std::weak_ptr<ScreenRecorderDelegate*> delegate_;
    QString reason_;
    std::optional<plat::audio::Microphone> selectedMicrophone_;
};

// The engine this machine can run, with `delegate`: the stream engine where the X server offers
// what it needs (Composite, Damage), else the capture-session engine, which needs no extension
// (TARVO_CAPTURE_ENGINE=stream|session overrides the choice for development); an
// UnavailableRecorder with the reason, also logged, where none can run. Never nullptr.
std::unique_ptr<ScreenRecorderType> makeScreenRecorder(ScreenRecorderDelegate* delegate);

}  // namespace tarvo::video
