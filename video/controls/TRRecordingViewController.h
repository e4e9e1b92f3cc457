#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/camera/CameraDevices.h"
#include "platform/media/MediaTime.h"
#include "video/capture/ScreenRecorderType.h"
#include "video/controls/CameraLocationType.h"
#include "video/controls/ControlButtons.h"
#include "video/controls/RecordingTimeLabel.h"
#include "video/controls/TRProgressBar.h"
#include "video/controls/TRRecordingViewControllerDelegate.h"
#include "video/shell/SoundManager.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat {
class AlertPresenter;
}

namespace tarvo::video {

// The control bar of one recording session: a dark strip with a thin progress bar on top and one
// row of controls (elapsed time, cancel, restart, pause or record, done, system audio,
// microphone and its menu, camera and its menu). It is the only client of the recording engine:
// it makes the engine, tells it the microphone and system-audio choices, starts, pauses,
// resumes, restarts, stops and cancels it, and receives its reports. It keeps the elapsed time on
// the monotonic clock, stops by itself at the longest recording, plays the feedback sounds and
// reports every step to its delegate, the session's coordinator.
//
// Once the recording is stopped (done, the time limit, cancel, or a final report from the
// engine) every control is disabled and every further action is ignored: a stop or an upload
// happens once. Main thread only.
class TRRecordingViewController final : public QObject, public ScreenRecorderDelegate {
    Q_OBJECT
public:
    // What the pause button does now.
    enum class PauseButtonAction { pause, resume, studioStart };

    struct Dependencies {
        // default: makeScreenRecorder (the engine this machine can run, or one that reports why none
        // can); an engine that is not made counts as one that cannot run
        std::function<std::unique_ptr<ScreenRecorderType>(ScreenRecorderDelegate*)> makeRecorder;
        std::shared_ptr<plat::AlertPresenter> alertPresenter;                       // default: Qt message boxes
        std::function<void(SoundManager::SoundFeedbacks)> playSound;                // default: the shared SoundManager
        const plat::Clock* clock = nullptr;                                         // default: HostClock (monotonic)
        std::function<std::vector<plat::audio::Microphone>()> microphones;          // default: PulseAudio's
        std::function<std::optional<plat::audio::Microphone>()> defaultMicrophone;  // default: PulseAudio's
        std::function<std::vector<plat::camera::CameraDevice>()> cameras;           // default: V4L2's
        // The display id the engine records for a screen. default: the screen's RandR monitor, as
        // the geometry module finds it.
        std::function<std::uint32_t(QScreen*)> displayId;
    };

    static constexpr std::chrono::milliseconds kTickInterval{25};
    // The strip's rounded corners, which a window holding it gives its shadow too.
    static constexpr qreal kViewCornerRadius = 3;  // points
    static inline const QString kNoTimeText = QStringLiteral("--:--");

    explicit TRRecordingViewController(QObject* parent = nullptr);
    explicit TRRecordingViewController(Dependencies dependencies, QObject* parent = nullptr);
    ~TRRecordingViewController() override;

    // Not owned; the coordinator outlives its bar.
    void setDelegate(TRRecordingViewControllerDelegate* delegate) { delegate_ = delegate; }
    TRRecordingViewControllerDelegate* delegate() const { return delegate_; }
    void setScreen(QScreen* screen) { screen_ = screen; }
    QScreen* screen() const { return screen_; }

    // The bar, built on first use at its fitting size. The bar owns it until a window takes it
    // as a child; it is deleted with the bar when still alive.
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }

    // Studio selection: the record button runs `studioStartHandler`.
    void configureForStudio(std::function<void()> studioStartHandler);
    // Area or window selection: the pause button waits, disabled, for the recording.
    void configureForCropOrWindow();
    // The rectangle of what holds the bar (the selection's holder or the control window), in the
    // global space (points, y up from the primary screen's bottom-left corner); empty when the bar
    // is in nothing.
    QRectF frameInScreenCoordinate() const;

    // The area to record, in points in the screen's own coordinates, origin at its bottom-left.
    void setSelectedRect(const QRectF& rect) { selectedRect_ = rect; }
    QRectF selectedRect() const { return selectedRect_; }
    void setFilePath(const QString& path) { filePath_ = path; }
    QString filePath() const { return filePath_; }
    // Starts the engine; the recording stops by itself after `maxRecordingTimeSeconds`.
    void startRecording(double maxRecordingTimeSeconds);

    // The controls' actions.
    void cancel();
    void refreshRecording();
    void pauseRecording();
    void resumeRecording();
    void studioStart();
    void stopRecording();
    void toggleMic();
    void toggleSystemAudio();
    void toggleCamera();
    void showCameraMenu();
    void showMicrophoneMenu();
    void setCameraCorner();
    void followMouse();
    // A device chosen by its unique id; a device that has gone since the menu opened is ignored.
    void changeCamera(const QString& uniqueID);
    void changeMicrophone(const QString& uniqueID);

    // The camera and microphone menus, built afresh from the devices present now. Items of
    // devices carry the device's unique id as their data.
    std::unique_ptr<QMenu> makeCameraMenu();
    std::unique_ptr<QMenu> makeMicrophoneMenu();
    // The menu popped up last, while it is open.
    QMenu* shownMenu() const { return shownMenu_; }

    // One tick of the elapsed time: the label, the progress and the automatic stop.
    void updateProgressIndicator();
    // "mm:ss" of the whole seconds (truncated); minutes are not limited to two digits.
    static QString formatRecordingTimeSec(double seconds);
    // Seconds recorded so far, pauses left out.
    double elapsedSeconds() const;

    // ScreenRecorderDelegate
    void didStartRecording() override;
    void didFinishRecording(const std::optional<QString>& videoFilePath, const std::optional<QString>& micAudioFilePath,
                            const std::optional<QString>& systemAudioFilePath) override;
    bool implementsStopWithError() const override { return true; }
    void didStopRecordingWithError(const QString& error, const std::optional<QString>& videoFilePath,
                                   const std::optional<QString>& micAudioFilePath,
                                   const std::optional<QString>& systemAudioFilePath) override;

    // State, for the coordinator and for tests.
    ScreenRecorderType* screenRecorder() const { return screenRecorder_.get(); }
    bool canRestart() const { return resettable_ != nullptr; }
    bool isCanceled() const { return canceled_; }
    bool isStopped() const { return stopped_; }
    bool isMicOn() const { return isMicOn_; }
    bool isMicOnAutomatically() const { return isMicOnAutomatically_; }
    bool isSystemAudioOn() const { return isSystemAudioOn_; }
    bool hasMicAudioTrack() const { return hasMicAudioTrack_; }
    bool hasSystemAudioTrack() const { return hasSystemAudioTrack_; }
    bool isCameraOn() const { return isCameraOn_; }
    bool hasWebcam() const { return hasWebcam_; }
    bool isTimerRunning() const { return timer_.isActive(); }
    double maxRecordingTime() const { return maxRecordingTime_; }
    CameraLocationType cameraLocation() const { return cameraLocation_; }
    const std::optional<plat::camera::CameraDevice>& selectedCamera() const { return selectedCamera_; }
    const std::optional<plat::audio::Microphone>& selectedMicrophone() const { return selectedMicrophone_; }
    PauseButtonAction pauseButtonAction() const { return pauseAction_; }

    // The controls (null until the view is built, or once it has been destroyed; the system-audio
    // button is null when the engine cannot record system audio).
    TRProgressBar* progressBar() const { return progressBar_; }
    RecordingTimeLabel* recordingTimeLabel() const { return recordingTimeLabel_; }
    CircleButton* cancelButton() const { return cancelButton_; }
    CircleButton* refreshButton() const { return refreshButton_; }
    CircleButton* pauseButton() const { return pauseButton_; }
    CircleButton* doneButton() const { return doneButton_; }
    ControllerButton* systemAudioButton() const { return systemAudioButton_; }
    ControllerButton* micButton() const { return micButton_; }
    ShowMenuButton* microphoneMenuButton() const { return microphoneMenuButton_; }
    ControllerButton* cameraButton() const { return cameraButton_; }
    ShowMenuButton* cameraMenuButton() const { return cameraMenuButton_; }

    static QStringList micImages();
    static QStringList soundImages();

private:
    enum class MicRequest { button, cameraOn, cameraOff };

    void loadView();
    void viewDidLoad();
    void beginRecording();
    void setRefreshButtonEnabled(bool enabled);
    void setCircle(CircleButton* button, std::optional<bool> enabled, const QString& image);
    void setPauseButton(std::optional<bool> enabled, const QString& image, PauseButtonAction action);
    void onPauseButton();
    void requestMicFlip(MicRequest request);
    void applyMicDecision(bool granted, MicRequest request);
    void showMenu(std::unique_ptr<QMenu> menu, QWidget* button);
    void startTimer();
    void stopTimer();
    void resetTimer();
    // The end of the recording: no more actions, every control disabled.
    void endActions();
    // Delivers a final report once: the files on, or the cancel.
    void finishWithFiles(const QString& videoFilePath, const std::optional<QString>& micAudioFilePath,
                         const std::optional<QString>& systemAudioFilePath);
    // `reason`: why, where the user can act on it (the disk filled); else the general words.
    void failWithoutVideo(const std::optional<QString>& reason = std::nullopt);
    void showAlert(const QString& message, const QString& information);
    bool claimFinalReport(const char* report);

    Dependencies deps_;
    TRRecordingViewControllerDelegate* delegate_ = nullptr;
    std::unique_ptr<ScreenRecorderType> screenRecorder_;
    ResettableRecorder* resettable_ = nullptr;

    bool viewBuilt_ = false;
    QPointer<QWidget> view_;
    QPointer<TRProgressBar> progressBar_;
    QPointer<RecordingTimeLabel> recordingTimeLabel_;
    QPointer<CircleButton> cancelButton_;
    QPointer<CircleButton> refreshButton_;
    QPointer<CircleButton> pauseButton_;
    QPointer<CircleButton> doneButton_;
    QPointer<ControllerButton> systemAudioButton_;
    QPointer<ControllerButton> micButton_;
    QPointer<ShowMenuButton> microphoneMenuButton_;
    QPointer<ControllerButton> cameraButton_;
    QPointer<ShowMenuButton> cameraMenuButton_;
    QPointer<QMenu> shownMenu_;

    QTimer timer_;
    double maxRecordingTime_ = 0;
    plat::MediaTime recordStartedAt_ = plat::MediaTime::zero();
    double currentRecordedTime_ = 0;

    bool canceled_ = false;
    bool stopped_ = false;
    bool finalReportSent_ = false;
    bool isMicOn_ = false;
    bool isMicOnAutomatically_ = false;
    bool isSystemAudioOn_ = false;
    bool hasMicAudioTrack_ = false;
    bool hasSystemAudioTrack_ = false;
    bool isCameraOn_ = false;
    bool hasWebcam_ = false;
    PauseButtonAction pauseAction_ = PauseButtonAction::pause;
    std::function<void()> studioStartHandler_;
    QPointer<QScreen> screen_;
    QRectF selectedRect_;
    QString filePath_;
    CameraLocationType cameraLocation_ = CameraLocationType::corner;
    std::optional<plat::camera::CameraDevice> selectedCamera_;
    std::optional<plat::audio::Microphone> selectedMicrophone_;
};

}  // namespace tarvo::video
