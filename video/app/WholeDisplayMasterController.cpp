/*
 * Runs a recording session that goes straight to a whole screen. The start methods either end the
 * session at once or reach startWholeDisplayRecording, which makes the view controller and hands
 * the screen to recordController_. Control then comes back through the delegate callbacks, where
 * cancelling and finishing both lead to endSession. Ending a session only posts a notification;
 * the windows are closed separately by tearDownSession, apart from the control window, which a
 * finished recording also closes itself.
 */
#include "video/app/WholeDisplayMasterController.h"

#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/ScreenGeometry.h"
#include "tarvo/BuildInfo.h"
#include "video/session/RecordTask.h"
#include "video/session/TCCHelper.h"
#include "video/session/WindowOrderHelper.h"

#include <QScreen>

namespace tarvo::video {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("MasterController")); }

// A movie's sides are even.
int evenSize(int size) { return size - size % 2; }

}  // namespace

// The first argument is the program's own path, so mid(1) leaves it out of the search. The build
// is checked only after the switch was found, so the notice about an ignored switch appears only
// when somebody passed it.
bool WholeDisplayMasterController::isRequested(const QStringList& arguments) {
    if (!arguments.mid(1).contains(kSwitch)) {
        return false;
    }
    if (!build::kIsDevelopmentBuild) {
        logger().notice(QStringLiteral("%1 is for development builds only; ignored.").arg(kSwitch));
        return false;
    }
    return true;
}

// The record controller can reach the view controller and the frame window through this delegate,
// so it is set before any recording can start.
WholeDisplayMasterController::WholeDisplayMasterController() { recordController_.setDelegate(this); }

// Members are destroyed in reverse order of declaration: the frame window, the view controller,
// then recordController_, which therefore outlives the two objects its delegate hands out as raw
// pointers.
WholeDisplayMasterController::~WholeDisplayMasterController() = default;

void WholeDisplayMasterController::startStillCapture() {
    logger().notice(QStringLiteral("Asked for a still capture; it is not built into this program yet"));
    endSession();
}

// The mode is only logged. Passing no display number makes the first of the ordered screens the
// one recorded.
void WholeDisplayMasterController::startVideoCapture(SelectionMode mode) {
    logger().notice(QStringLiteral("Asked for a recording in selection mode %1; the selection is not built into this "
                                   "program yet, so the whole main display is recorded")
                        .arg(int(mode)));
    startWholeDisplayRecording(std::nullopt);
}

// Without a screen the session ends here, since no recording would start whose callbacks could end
// it later.
void WholeDisplayMasterController::startWholeDisplayRecording(std::optional<std::int64_t> displayNumber) {
    const QList<QScreen*> screens = plat::ui::orderedScreens();
    if (screens.isEmpty()) {
        logger().error(QStringLiteral("No screen available for whole display recording."));
        endSession();
        return;
    }
    QScreen* screen = screens.front();
    // Display numbers count from 1 and list positions from 0. With two screens, 2 picks position
    // 1, while 0, 3 or no number keeps the first screen.
    if (displayNumber && *displayNumber >= 1 && *displayNumber <= screens.size()) {
        screen = screens.at(static_cast<qsizetype>(*displayNumber - 1));
    }
    // The view controller must exist before startRecordingOnScreen, because
    // recordingViewController() returns null until then. A further start replaces the earlier one.
    recordingViewController_ = std::make_unique<TRRecordingViewController>();
    recordingViewController_->setDelegate(this);
    recordingViewController_->setScreen(screen);
    const QSize size = screen->geometry().size();
    // The rectangle starts at 0,0 and not at the screen's place on the desktop. Odd sides lose one
    // unit: 1367 by 769 becomes 1366 by 768.
    recordController_.startRecordingOnScreen(screen, QRectF(0, 0, evenSize(size.width()), evenSize(size.height())));
}

// Either window may be missing, for instance when no recording was started. Nothing is posted
// here, and frameWindow_ is closed but still owned.
void WholeDisplayMasterController::tearDownSession() {
    if (frameWindow_) {
        frameWindow_->close();
    }
    if (TROverlayWindow* control = recordController_.controlWindow()) {
        control->close();
    }
}

void WholeDisplayMasterController::recordingViewControllerDidStartRecording(TRRecordingViewController&) {
    // In front; not key, so the keyboard stays with the programs being recorded.
    if (TROverlayWindow* control = recordController_.controlWindow()) {
        control->orderFront();
    }
}

void WholeDisplayMasterController::recordingViewControllerDidResumeRecording(TRRecordingViewController&) {
    WindowOrderHelper::shared().restorePreviousFrontmostApp();
}

void WholeDisplayMasterController::recordingViewControllerDidCancelRecording(TRRecordingViewController&) {
    endSession();
}

// The control window is closed before the session end is announced. The webcam flag is not used.
void WholeDisplayMasterController::recordingViewControllerDidFinishRecording(
    TRRecordingViewController&, const QString& outputFilePath, const std::optional<QString>& outputMicAudioFilePath,
    const std::optional<QString>& outputSystemAudioFilePath, bool) {
    if (TROverlayWindow* control = recordController_.controlWindow()) {
        control->close();
    }
    logger().notice(QStringLiteral("Recorded %1 (microphone: %2, system audio: %3); the upload is not built into this "
                                   "program yet")
                        .arg(outputFilePath, outputMicAudioFilePath.value_or(QStringLiteral("none")),
                             outputSystemAudioFilePath.value_or(QStringLiteral("none"))));
    endSession();
}

// The handler is called exactly once, before this method returns, also when the answer is no.
void WholeDisplayMasterController::recordingViewControllerWithDecideEnableMic(
    TRRecordingViewController&, std::function<void(bool)> completionHandler) {
    const bool authorized = TCCHelper::isAuthorized(MediaType::audio);
    if (!authorized) {
        logger().notice(QStringLiteral("The microphone cannot be used; it stays as it is."));
    }
    completionHandler(authorized);
}

void WholeDisplayMasterController::toggleCameraWindow(bool isCameraOn, QScreen*) {
    if (isCameraOn) {
        logger().notice(QStringLiteral("The webcam window is not built into this program yet."));
    }
}

void WholeDisplayMasterController::onChangeCameraLocation(CameraLocationType) {}

void WholeDisplayMasterController::onChangeCamera(const plat::camera::CameraDevice&) {}

// Takes ownership and destroys any frame window held before; null just clears it. The level is not
// carried over to the new window.
void WholeDisplayMasterController::setFrameWindow(std::unique_ptr<TROverlayWindow> frameWindow) {
    frameWindow_ = std::move(frameWindow);
}

void WholeDisplayMasterController::setPriorityForWindows(bool isHigh) {
    if (frameWindow_) {
        frameWindow_->setLevel(isHigh ? plat::ui::window_level::overlay : plat::ui::window_level::normal);
    }
}

// The std::any holds a WholeDisplayMasterController*, so a receiver has to cast to exactly that
// pointer type.
void WholeDisplayMasterController::endSession() {
    plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification, std::any(this));
}

}  // namespace tarvo::video
