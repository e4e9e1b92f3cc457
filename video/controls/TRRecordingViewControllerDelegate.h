#pragma once

#include "platform/camera/CameraDevices.h"
#include "video/controls/CameraLocationType.h"

#include <QString>

#include <functional>
#include <optional>

class QScreen;

namespace tarvo::video {

class TRRecordingViewController;

// What the control bar tells the session's coordinator, in the order of its steps. Every message
// comes on the main thread.
class TRRecordingViewControllerDelegate {
public:
    virtual ~TRRecordingViewControllerDelegate();

    // The engine started (again, after a restart) recording; the bar's timer runs.
    virtual void recordingViewControllerDidStartRecording(TRRecordingViewController& controller) = 0;
    // The recording goes on after a pause, or after a restart.
    virtual void recordingViewControllerDidResumeRecording(TRRecordingViewController& controller) = 0;
    // The user cancelled, or the recording left no movie: the session ends without an upload.
    virtual void recordingViewControllerDidCancelRecording(TRRecordingViewController& controller) = 0;
    // The recording is done: the movie, the microphone and system-audio tracks when they were
    // switched on at some time in the session (as the engine reported them), and whether the
    // webcam was shown.
    virtual void recordingViewControllerDidFinishRecording(TRRecordingViewController& controller,
                                                           const QString& outputFilePath,
                                                           const std::optional<QString>& outputMicAudioFilePath,
                                                           const std::optional<QString>& outputSystemAudioFilePath,
                                                           bool hasWebcam) = 0;
    // The user wants the microphone flipped. The bar flips it only when `completionHandler` is
    // called with true; it may be called later (after a permission prompt), at most once counts,
    // and a call from another thread is moved to the main thread.
    virtual void recordingViewControllerWithDecideEnableMic(TRRecordingViewController& controller,
                                                            std::function<void(bool)> completionHandler) = 0;
    // The camera button was pressed: show or hide the webcam window on the session's screen.
    virtual void toggleCameraWindow(bool isCameraOn, QScreen* screen) = 0;
    // A position was chosen in the camera menu.
    virtual void onChangeCameraLocation(CameraLocationType locationType) = 0;
    // A camera was chosen in the camera menu.
    virtual void onChangeCamera(const plat::camera::CameraDevice& device) = 0;
};

}  // namespace tarvo::video
