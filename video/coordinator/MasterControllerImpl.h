#pragma once

#include "video/controls/TROverlayWindow.h"
#include "video/controls/TRRecordingViewController.h"
#include "video/controls/TRRecordingViewControllerDelegate.h"
#include "video/coordinator/RecordController.h"
#include "video/coordinator/RecordControllerDelegate.h"
#include "video/selection/CropControllerDelegate.h"
#include "video/shell/MasterController.h"
#include "video/shell/SoundManager.h"
#include "video/shell/TRSettingStore.h"
#include "video/upload/UploadControlling.h"
#include "video/webcam/FaceCamViewControlling.h"

#include <QList>
#include <QObject>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScreen;

namespace tarvo::video {

// What kind of session a coordinator runs.
enum class CaptureType : int { video = 0, still = 1 };

// The coordinator of one recording session, on the main thread. The record task starts it in one
// of its ways (a selection in one of its modes, a whole display at once, a still capture) and tears
// the session down when it has ended. In between it drives the selection overlays, the session
// windows and the control bar, answers their reports, asks for the microphone and the camera
// (with the session's overlay windows lowered while the desktop asks), keeps the recorded area,
// and hands the finished recording to the upload, which ends the session.
//
// It lives in the controls rather than beside the MasterController interface in the session
// folder, because it is built from the selection, the session windows and the bar, which are built
// on the session folder. A coordinator serves one session and is never reused.
class MasterControllerImpl final : public QObject,
                                   public MasterController,
                                   public CropControllerDelegate,
                                   public TRRecordingViewControllerDelegate,
                                   public RecordControllerDelegate {
    Q_OBJECT
public:
    // The parts of a session. The selection, the webcam window and the upload come from the
    // program (tests give doubles); a missing one ends a session that needs it, with a log line.
    struct Dependencies {
        std::function<std::unique_ptr<CropControlling>()> makeCropController;
        std::function<std::unique_ptr<FaceCamViewControlling>()> makeFaceCamViewController;
        UploadControllerFactory makeUploadController;
        // default: a bar with its own defaults (the engine this machine can run, …)
        std::function<std::unique_ptr<TRRecordingViewController>()> makeRecordingViewController;
        RecordController::Dependencies recordController;
        // The screens in the product's order (1-based numbers count in it) and the main screen.
        // default: plat::ui::orderedScreens() and the primary screen
        std::function<QList<QScreen*>()> screens;
        std::function<QScreen*()> mainScreen;
        // default: the shared WindowOrderHelper's restorePreviousFrontmostApp
        std::function<void()> restorePreviousFrontmostApp;
        // The shutter of a still capture. default: the shared SoundManager
        std::function<void(SoundManager::SoundFeedbacks)> playSound;
    };

    explicit MasterControllerImpl(Dependencies dependencies, QObject* parent = nullptr);
    ~MasterControllerImpl() override;

    // MasterController
    void startStillCapture() override;
    void startVideoCapture(SelectionMode mode) override;
    // Screen n of the product's order when 1 <= n <= the number of screens, else the main screen
    // (else the first); with no screen at all the session ends.
    void startWholeDisplayRecording(std::optional<std::int64_t> displayNumber) override;
    // Closes the selection, the frame window and the control window.
    void tearDownSession() override;

    // Makes the session's control bar for `screen`, replacing any earlier one.
    TRRecordingViewController* makeRecordingViewController(QScreen* screen);
    // The still capture of a screen-local area; it always fails and ends the session.
    void captureStillAndUpload(const QRectF& localRect);

    // CropControllerDelegate
    QWidget* recordingControllerView(QScreen* screen) override;
    void didSelectArea(QScreen* screen, const QRectF& localRect, const QRectF& globalRect) override;
    std::vector<SelectionMode> allowedSelectionModes(CropControlling& controller) override;
    void didDragSelection(const QRectF& globalRect) override;
    void didEnterStudioMode(CropControlling& controller) override;
    void didLeaveStudioMode(CropControlling& controller) override;
    void studioSelectionDidChange(CropControlling& controller, const QRectF& globalRect) override;

    // TRRecordingViewControllerDelegate
    void recordingViewControllerDidStartRecording(TRRecordingViewController& controller) override;
    void recordingViewControllerDidResumeRecording(TRRecordingViewController& controller) override;
    void recordingViewControllerDidCancelRecording(TRRecordingViewController& controller) override;
    void recordingViewControllerDidFinishRecording(TRRecordingViewController& controller, const QString& outputFilePath,
                                                   const std::optional<QString>& outputMicAudioFilePath,
                                                   const std::optional<QString>& outputSystemAudioFilePath,
                                                   bool hasWebcam) override;
    void recordingViewControllerWithDecideEnableMic(TRRecordingViewController& controller,
                                                    std::function<void(bool)> completionHandler) override;
    void toggleCameraWindow(bool isCameraOn, QScreen* screen) override;
    void onChangeCameraLocation(CameraLocationType locationType) override;
    void onChangeCamera(const plat::camera::CameraDevice& device) override;

    // RecordControllerDelegate
    TRRecordingViewController* recordingViewController() const override { return recordingViewController_.get(); }
    TROverlayWindow* frameWindow() const override { return frameWindow_.get(); }
    void setFrameWindow(std::unique_ptr<TROverlayWindow> frameWindow) override;
    // The selection overlays and the frame window at the overlay level (true) or the normal one.
    void setPriorityForWindows(bool isHigh) override;
    void recordingCouldNotStart() override;

    // State, for the record task's teardown and for tests.
    CaptureType captureType() const { return captureType_; }
    // The recorded area in the global space (points, y up); none before one was chosen.
    const std::optional<QRectF>& captureRect() const { return captureRect_; }
    RecordController& recordController() { return recordController_; }
    CropControlling* cropController() const { return cropController_.get(); }
    UploadControlling* uploadController() const { return uploadController_.get(); }
    const std::shared_ptr<TRSettingStore>& settingStore() const { return settingStore_; }

private:
    void startSelection(SelectionMode mode);
    // Hands the recording to the upload, which ends the session.
    void finishRecording(const QString& videoFilePath, const std::optional<QString>& micAudioFilePath,
                         const std::optional<QString>& systemAudioFilePath, bool hasWebcam);
    // Where the bar is, for placing the webcam window: none without a bar.
    std::optional<QRectF> controlBarFrame() const;
    // Where the webcam window goes: the recorded area, else the studio frame being set.
    std::optional<QRectF> cameraArea() const;
    void showCamera(QScreen* screen);
    void closeControlWindow();
    // Posts the session-end notification, with this coordinator as its object or none.
    void endSession(bool withObject);

    Dependencies deps_;
    CaptureType captureType_ = CaptureType::video;
    std::optional<QRectF> captureRect_;
    // The studio frame while studio mode is shown (global space).
    std::optional<QRectF> studioFrame_;
    bool tornDown_ = false;
    // Declared so that the bar, whose view may lie in the selection's holder or in the control
    // window, goes before either.
    std::shared_ptr<TRSettingStore> settingStore_;
    std::unique_ptr<FaceCamViewControlling> faceCamViewController_;
    std::unique_ptr<CropControlling> cropController_;
    RecordController recordController_;
    std::unique_ptr<TROverlayWindow> frameWindow_;
    std::unique_ptr<TRRecordingViewController> recordingViewController_;
    std::unique_ptr<UploadControlling> uploadController_;
};

}  // namespace tarvo::video
