#pragma once

// Doubles of the session coordinator's parts: the selection, the webcam window and the upload, each
// logging what the coordinator asks of it, and the permission facilities behind TCCHelper as a test
// scripts them.
#include "platform/core/MainThread.h"
#include "platform/core/NotificationCenter.h"
#include "tests/video/selection/SelectionFakes.h"
#include "tests/video/shell/SessionFakes.h"
#include "video/selection/CropControllerDelegate.h"
#include "video/shell/RecordTask.h"
#include "video/shell/TCCHelper.h"
#include "video/shell/TRSettingStore.h"
#include "video/upload/UploadControlling.h"
#include "video/webcam/FaceCamViewControlling.h"

#include <QRectF>
#include <QScreen>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::test {

// A call as the doubles log it: marked when it did not come on the main thread.
inline std::string onThread(std::string call) { return plat::isMainThread() ? call : "off main: " + call; }

// The selection: what it was asked, as short texts, and the delegate it was given. A test that lets
// a call come from another thread waits for the main thread's answer before it reads the log.
class FakeCropController final : public video::CropControlling {
public:
    explicit FakeCropController(std::vector<std::string>& calls) : calls_(calls) {}

    void setDelegate(video::CropControllerDelegate* delegate) override { this->delegate = delegate; }
    void start(video::SelectionMode mode) override { calls_.push_back(onThread("start " + std::to_string(int(mode)))); }
    void stop() override { calls_.push_back(onThread("stop")); }
    void setPriorityForWindows(bool high) override {
        calls_.push_back(onThread(high ? "priority high" : "priority low"));
    }
    void startStudioRecording() override { calls_.push_back(onThread("startStudioRecording")); }

    video::CropControllerDelegate* delegate = nullptr;

private:
    std::vector<std::string>& calls_;
};

// The webcam window: what it was asked, as short texts with the rectangles it was given.
class FakeFaceCam final : public video::FaceCamViewControlling {
public:
    explicit FakeFaceCam(std::vector<std::string>& calls) : calls_(calls) {}

    void toggleCamera(bool on, QScreen* screen, const std::optional<QRectF>& captureRect,
                      const std::optional<QRectF>& controlWindowFrame) override {
        calls_.push_back(onThread(std::string(on ? "toggle on " : "toggle off ") +
                                  (screen ? screen->name().toStdString() : "-") + " " + describe(captureRect) + " " +
                                  describe(controlWindowFrame)));
    }
    void hideCamera() override { calls_.push_back(onThread("hide")); }
    void updateLocation(std::optional<video::CameraLocationType> location, const std::optional<QRectF>& captureRect,
                        const std::optional<QRectF>& controlWindowFrame) override {
        calls_.push_back(onThread("update " + (location ? std::to_string(int(*location)) : std::string("-")) + " " +
                                  describe(captureRect) + " " + describe(controlWindowFrame)));
    }
    void changeCamera(const plat::camera::CameraDevice& device) override {
        calls_.push_back(onThread("change " + device.uniqueID.toStdString()));
    }

private:
    std::vector<std::string>& calls_;
};

// What the coordinator handed to an upload.
struct UploadRequest {
    QPointer<TROverlayWindow> frameWindow;
    std::shared_ptr<video::TRSettingStore> settingStore;
    QString video;
    std::optional<QString> mic;
    std::optional<QString> systemAudio;
    bool hasWebcam = false;
    QRectF captureRect;
    bool onMainThread = false;
};

// The upload: keeps what it was given and, like the real one once it is done, may end the session.
class FakeUploadController final : public video::UploadControlling {
public:
    FakeUploadController(UploadRequest made, std::vector<UploadRequest>& requests, bool endsSession)
        : made_(std::move(made)), requests_(requests), endsSession_(endsSession) {}

    void uploadVideo(const QString& video, const std::optional<QString>& mic, const std::optional<QString>& system,
                     bool hasWebcam, const QRectF& captureRect) override {
        UploadRequest request = made_;
        request.video = video;
        request.mic = mic;
        request.systemAudio = system;
        request.hasWebcam = hasWebcam;
        request.captureRect = captureRect;
        request.onMainThread = plat::isMainThread();
        requests_.push_back(std::move(request));
        if (endsSession_) {
            plat::NotificationCenter::defaultCenter().post(video::RecordTask::allowTerminateMainTaskNotification,
                                                           std::any(this));
        }
    }

private:
    UploadRequest made_;
    std::vector<UploadRequest>& requests_;
    bool endsSession_;
};

// An upload factory whose uploads land in `requests`.
inline video::UploadControllerFactory fakeUploads(std::vector<UploadRequest>& requests, bool endSession = false) {
    return [&requests, endSession](QPointer<TROverlayWindow> frameWindow,
                                   std::shared_ptr<video::TRSettingStore> settingStore) {
        UploadRequest made;
        made.frameWindow = frameWindow;
        made.settingStore = std::move(settingStore);
        return std::make_unique<FakeUploadController>(std::move(made), requests, endSession);
    };
}

// TCCHelper on scripted facilities for as long as it lives: each device's status, and the desktop's
// requests held until the test answers them (on a thread of its choice).
class ScriptedPermissions {
public:
    ScriptedPermissions() : previous_(video::TCCHelper::environment()) {
        video::TCCHelper::Environment environment;
        environment.authorizationStatus = [this](video::MediaType media) {
            return media == video::MediaType::audio ? microphone : camera;
        };
        environment.requestAccess = [this](video::MediaType media, std::function<void(bool)> completion) {
            asked.push_back(media);
            if (onAsk) onAsk();
            pending.push_back(std::move(completion));
        };
        environment.canOpenSettings = [](video::MediaType) { return false; };
        environment.openSettings = [](video::MediaType) { return false; };
        environment.alerts = alerts;
        video::TCCHelper::setEnvironment(std::move(environment));
    }
    ~ScriptedPermissions() { video::TCCHelper::setEnvironment(previous_); }
    ScriptedPermissions(const ScriptedPermissions&) = delete;
    ScriptedPermissions& operator=(const ScriptedPermissions&) = delete;

    // Answers the oldest open request.
    void answer(bool granted) {
        auto completion = std::move(pending.front());
        pending.erase(pending.begin());
        completion(granted);
    }

    video::AuthorizationStatus microphone = video::AuthorizationStatus::authorized;
    video::AuthorizationStatus camera = video::AuthorizationStatus::authorized;
    // Runs when the desktop is asked, while the question is open.
    std::function<void()> onAsk;
    std::vector<video::MediaType> asked;
    std::vector<std::function<void(bool)>> pending;
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();

private:
    video::TCCHelper::Environment previous_;
};

}  // namespace tarvo::test
