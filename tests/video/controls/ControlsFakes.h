#pragma once

// Doubles of the control bar's collaborators: an engine that logs what it is told, a coordinator
// that logs what the bar reports and answers microphone requests as the test says, and a bar wired
// to them.
#include "tests/video/capture/FakeCaptureSystem.h"
#include "tests/video/shell/SessionFakes.h"
#include "video/capture/ScreenRecorderType.h"
#include "video/controls/TRRecordingViewController.h"

#include <QScreen>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::test {

// An engine that records the calls it gets, in order, as short texts.
class FakeRecorder : public video::ScreenRecorderType {
public:
    explicit FakeRecorder(bool systemAudio = true) : systemAudio_(systemAudio) {}

    bool isSystemAudioRecordingSupported() const override { return systemAudio_; }
    void toggleMic(bool on) override { calls.push_back(on ? "toggleMic on" : "toggleMic off"); }
    std::optional<plat::audio::Microphone> selectedMicrophone() const override { return microphone; }
    void setSelectedMicrophone(const std::optional<plat::audio::Microphone>& chosen) override {
        microphone = chosen;
        calls.push_back("microphone " + (chosen ? chosen->uniqueID.toStdString() : std::string("default")));
    }
    void toggleSystemAudio(bool on) override { calls.push_back(on ? "toggleSystemAudio on" : "toggleSystemAudio off"); }
    void startRecording(QScreen* screen, std::uint32_t screenId, const QRectF& rect, const QString& outputFilePath,
                        bool isMicOn, bool isSystemAudioOn) override {
        calls.push_back("start");
        lastStart = Start{screen, screenId, rect, outputFilePath, isMicOn, isSystemAudioOn};
    }
    void stopRecording() override { calls.push_back("stop"); }
    void pauseRecording() override { calls.push_back("pause"); }
    void resumeRecording() override { calls.push_back("resume"); }

    struct Start {
        QScreen* screen;
        std::uint32_t screenId;
        QRectF rect;
        QString outputFilePath;
        bool isMicOn;
        bool isSystemAudioOn;
    };
    std::vector<std::string> calls;
    std::optional<Start> lastStart;
    std::optional<plat::audio::Microphone> microphone;

    // The calls since the last look.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

private:
    bool systemAudio_;
};

// An engine that can start over in place.
class FakeResettableRecorder final : public FakeRecorder, public video::ResettableRecorder {
public:
    using FakeRecorder::FakeRecorder;
    void cancelRecording() override { calls.push_back("cancel"); }
    void resetRecordingStatus() override { calls.push_back("reset"); }
};

// An engine that cannot start over but can delete what it recorded.
class FakeDiscardableRecorder final : public FakeRecorder, public video::DiscardableRecorder {
public:
    using FakeRecorder::FakeRecorder;
    void discardRecording() override { calls.push_back("discard"); }
};

// The coordinator's side: what the bar reported, as short texts, and the microphone answers.
class FakeBarDelegate final : public video::TRRecordingViewControllerDelegate {
public:
    void recordingViewControllerDidStartRecording(video::TRRecordingViewController&) override {
        events.push_back("didStart");
    }
    void recordingViewControllerDidResumeRecording(video::TRRecordingViewController&) override {
        events.push_back("didResume");
    }
    void recordingViewControllerDidCancelRecording(video::TRRecordingViewController&) override {
        events.push_back("didCancel");
    }
    void recordingViewControllerDidFinishRecording(video::TRRecordingViewController&, const QString& video,
                                                   const std::optional<QString>& mic,
                                                   const std::optional<QString>& system, bool hasWebcam) override {
        const auto text = [](const std::optional<QString>& path) { return path ? path->toStdString() : "-"; };
        events.push_back("didFinish " + video.toStdString() + " " + text(mic) + " " + text(system) +
                         (hasWebcam ? " webcam" : " no-webcam"));
    }
    void recordingViewControllerWithDecideEnableMic(video::TRRecordingViewController&,
                                                    std::function<void(bool)> completionHandler) override {
        events.push_back("decideMic");
        if (micAnswer) {
            completionHandler(*micAnswer);
        } else {
            pendingMicAnswers.push_back(std::move(completionHandler));
        }
    }
    void toggleCameraWindow(bool isCameraOn, QScreen*) override {
        events.push_back(isCameraOn ? "cameraWindow on" : "cameraWindow off");
    }
    void onChangeCameraLocation(video::CameraLocationType type) override {
        events.push_back("location " + std::to_string(int(type)));
    }
    void onChangeCamera(const plat::camera::CameraDevice& device) override {
        events.push_back("camera " + device.uniqueID.toStdString());
    }

    // Answers the oldest open microphone request.
    void answerMic(bool granted) {
        auto handler = std::move(pendingMicAnswers.front());
        pendingMicAnswers.pop_front();
        handler(granted);
    }

    // How microphone requests are answered at once; none keeps them open for answerMic.
    std::optional<bool> micAnswer = true;
    std::deque<std::function<void(bool)>> pendingMicAnswers;
    std::vector<std::string> events;

    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }
};

// What a BarFixture's engine can do, and which devices are present.
struct BarOptions {
    bool resettable = true;
    bool discardable = false;  // without restart only
    bool systemAudio = true;
    // The engine where none can run (it reports why when started), or none made at all.
    bool unavailable = false;
    bool noEngine = false;
    bool noCameras = false;
};

// A bar wired to fakes, the engine kept for looking at. Settings come from the test's own suite.
struct BarFixture {
    using Options = BarOptions;

    explicit BarFixture(Options options = {}) {
        if (options.noCameras) {
            cameras.clear();
        }
        video::TRRecordingViewController::Dependencies deps;
        deps.makeRecorder =
            [this, options](video::ScreenRecorderDelegate* delegate) -> std::unique_ptr<video::ScreenRecorderType> {
            if (options.unavailable) {
                return std::make_unique<video::UnavailableRecorder>(delegate, QStringLiteral("no screen streams here"));
            }
            if (options.noEngine) {
                return nullptr;
            }
            std::unique_ptr<FakeRecorder> made;
            if (options.resettable) {
                made = std::make_unique<FakeResettableRecorder>(options.systemAudio);
            } else if (options.discardable) {
                made = std::make_unique<FakeDiscardableRecorder>(options.systemAudio);
            } else {
                made = std::make_unique<FakeRecorder>(options.systemAudio);
            }
            engine = made.get();
            return made;
        };
        deps.alertPresenter = alerts;
        deps.playSound = [this](video::SoundManager::SoundFeedbacks sound) { sounds.push_back(sound); };
        deps.clock = &clock;
        deps.microphones = [this] { return microphones; };
        deps.defaultMicrophone = [this]() -> std::optional<plat::audio::Microphone> {
            if (microphones.empty()) return std::nullopt;
            return microphones.front();
        };
        deps.cameras = [this] { return cameras; };
        deps.displayId = [](QScreen*) { return std::uint32_t(42); };
        bar = std::make_unique<video::TRRecordingViewController>(std::move(deps));
        bar->setDelegate(&delegate);
    }

    std::vector<video::SoundManager::SoundFeedbacks> takeSounds() { return std::exchange(sounds, {}); }

    FakeClock clock;
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    std::vector<video::SoundManager::SoundFeedbacks> sounds;
    std::vector<plat::audio::Microphone> microphones{{"alsa_input.usb-mic", "USB Microphone", true},
                                                     {"alsa_input.pci-analog", "Built-in Audio", false}};
    std::vector<plat::camera::CameraDevice> cameras{
        {"usb-Maker_Cam_A-video-index0", "Cam A", "/dev/video0"},
        {"usb-Maker_Cam_B-video-index0", "Cam B", "/dev/video2"},
    };
    FakeBarDelegate delegate;
    FakeRecorder* engine = nullptr;
    std::unique_ptr<video::TRRecordingViewController> bar;
};

}  // namespace tarvo::test
