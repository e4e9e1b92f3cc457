#pragma once

#include "video/controls/RecordController.h"
#include "video/controls/RecordControllerDelegate.h"
#include "video/controls/TROverlayWindow.h"
#include "video/controls/TRRecordingViewController.h"
#include "video/session/MasterController.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tarvo::video {

// The session coordinator of a development build started with --record-whole-display, until the
// selection and the upload are built into the program: a video session records the whole main
// display (or the display a request names) with the control bar, and ends when the recording
// does. The movie stays in the recordings folder; nothing is uploaded. A still capture ends at
// once. Main thread only.
class WholeDisplayMasterController final : public MasterController,
                                           public TRRecordingViewControllerDelegate,
                                           public RecordControllerDelegate {
public:
    static inline const QString kSwitch = QStringLiteral("--record-whole-display");
    // Whether the program was started with the switch; a release build ignores it (and says so).
    static bool isRequested(const QStringList& arguments);

    WholeDisplayMasterController();
    ~WholeDisplayMasterController() override;

    // MasterController
    void startStillCapture() override;
    void startVideoCapture(SelectionMode mode) override;
    void startWholeDisplayRecording(std::optional<std::int64_t> displayNumber) override;
    void tearDownSession() override;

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
    void setPriorityForWindows(bool isHigh) override;

private:
    void endSession();

    RecordController recordController_;
    std::unique_ptr<TRRecordingViewController> recordingViewController_;
    std::unique_ptr<TROverlayWindow> frameWindow_;
};

}  // namespace tarvo::video
