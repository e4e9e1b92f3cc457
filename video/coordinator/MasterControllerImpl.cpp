/*
 * Joins the selection overlays, the control bar, the recorder, the webcam window and the upload by
 * being the delegate that they report to. A video session runs from a start method through
 * didSelectArea, or straight from a display's frame, into RecordController, which fetches the bar
 * back from here; so the bar has to exist before recording starts. The bar's finish report then
 * leads to the upload. The chosen area is kept in captureRect_, which places the webcam window and
 * goes along with the upload. Failed starts and cancels post a notification instead of closing
 * everything here; tearDownSession is a separate call.
 */
#include "video/coordinator/MasterControllerImpl.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/ScreenGeometry.h"
#include "video/coordinator/ScreenCapturer.h"
#include "video/selection/IntegralEvenRect.h"
#include "video/shell/RecordTask.h"
#include "video/shell/TCCHelper.h"
#include "video/shell/WindowOrderHelper.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace tarvo::video {
namespace {

const plat::Logger& logger() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("MasterController"));
    return logger;
}

// Qt's screen geometry has y growing downwards, while the global space has y growing upwards,
// hence the conversion. The pointer is dereferenced unchecked, so callers must pass a real screen.
QRectF globalFrameOf(const QScreen* screen) {
    return plat::ui::ScreenSpace::current().globalFromQt(QRectF(screen->geometry()));
}

}  // namespace

// Fills each empty default so that later calls need no check. The factories for the selection, the
// webcam window and the upload have no default: they may stay empty, and the code using those
// parts tests for them.
MasterControllerImpl::MasterControllerImpl(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      deps_(std::move(dependencies)),
      settingStore_(std::make_shared<TRSettingStore>()),
      recordController_(deps_.recordController) {
    if (!deps_.makeRecordingViewController) {
        deps_.makeRecordingViewController = [] { return std::make_unique<TRRecordingViewController>(); };
    }
    if (!deps_.screens) {
        deps_.screens = [] { return plat::ui::orderedScreens(); };
    }
    if (!deps_.mainScreen) {
        deps_.mainScreen = [] { return QGuiApplication::primaryScreen(); };
    }
    if (!deps_.restorePreviousFrontmostApp) {
        deps_.restorePreviousFrontmostApp = [] { WindowOrderHelper::shared().restorePreviousFrontmostApp(); };
    }
    if (deps_.makeFaceCamViewController) {
        faceCamViewController_ = deps_.makeFaceCamViewController();
    }
    if (deps_.makeCropController) {
        cropController_ = deps_.makeCropController();
    }
    // RecordController finds the bar and hands over the frame window through this delegate;
    // without it a start would end at its missing-bar alert.
    recordController_.setDelegate(this);
    if (cropController_) {
        cropController_->setDelegate(this);
    }
}

MasterControllerImpl::~MasterControllerImpl() {
    // The selection is a member and outlives this destructor body, so its link back is cut first;
    // otherwise a report sent during its own destruction would reach a coordinator that is already
    // half gone.
    if (cropController_) {
        cropController_->setDelegate(nullptr);
    }
}

// The session's starts.

void MasterControllerImpl::startStillCapture() {
    // Set before the selection starts, because recordingControllerView and allowedSelectionModes
    // read it to refuse a bar and to offer cropping alone.
    captureType_ = CaptureType::still;
    startSelection(SelectionMode::crop);
}

void MasterControllerImpl::startVideoCapture(SelectionMode mode) { startSelection(mode); }

void MasterControllerImpl::startSelection(SelectionMode mode) {
    if (!cropController_) {
        logger().error(QStringLiteral("There is no selection to choose an area with; the session ends."));
        endSession(true);
        return;
    }
    cropController_->start(mode);
}

void MasterControllerImpl::startWholeDisplayRecording(std::optional<std::int64_t> displayNumber) {
    const QList<QScreen*> screens = deps_.screens();
    QScreen* screen = nullptr;
    // Numbers count from 1 and the list from 0: with three screens, 2 picks index 1, while 0, 4 or
    // no number falls through to the main screen.
    if (displayNumber && *displayNumber >= 1 && *displayNumber <= screens.size()) {
        screen = screens.at(static_cast<qsizetype>(*displayNumber - 1));
    } else {
        screen = deps_.mainScreen();
        if (!screen && !screens.isEmpty()) {
            screen = screens.front();
        }
    }
    if (!screen) {
        logger().error(QStringLiteral("No screen available for whole display recording."));
        endSession(true);
        return;
    }
    // No selection runs on this path, so nothing has asked for a bar yet; it is made here for
    // RecordController to find.
    makeRecordingViewController(screen);
    const QRectF frame = globalFrameOf(screen);
    const QRectF even = integralEvenRect(QRectF(0, 0, frame.width(), frame.height()));
    // The same area is kept in two spaces: captureRect_ has the display's global origin, while the
    // recorder gets a rectangle starting at 0,0 and adds the screen's origin itself. Both use the
    // evened size, so they describe the same pixels. It is stored before the start so that a
    // camera request from the bar already finds it.
    captureRect_ = QRectF(frame.x(), frame.y(), even.width(), even.height());
    recordController_.startRecordingOnScreen(screen, QRectF(0, 0, even.width(), even.height()));
}

TRRecordingViewController* MasterControllerImpl::makeRecordingViewController(QScreen* screen) {
    // The assignment destroys an earlier bar, so pointers returned by previous calls dangle from
    // here on. The coordinator keeps ownership of the new one.
    recordingViewController_ = deps_.makeRecordingViewController();
    recordingViewController_->setDelegate(this);
    recordingViewController_->setScreen(screen);
    QWidget* view = recordingViewController_->view();
    view->setGeometry(QRect(QPoint(0, 0), view->sizeHint()));
    return recordingViewController_.get();
}

void MasterControllerImpl::tearDownSession() {
    // Raised before anything closes: a permission answer that arrives later checks it and leaves
    // the windows alone.
    tornDown_ = true;
    if (cropController_) {
        cropController_->stop();
    }
    if (frameWindow_) {
        frameWindow_->close();
    }
    closeControlWindow();
}

void MasterControllerImpl::closeControlWindow() {
    if (TROverlayWindow* control = recordController_.controlWindow()) {
        control->close();
    }
}

void MasterControllerImpl::endSession(bool withObject) {
    // std::any stores the exact type MasterControllerImpl*, so a receiver has to cast to that and
    // not to the MasterController interface. An empty std::any marks a cancel or a recording that
    // could not start.
    plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification,
                                                   withObject ? std::any(this) : std::any());
}

// The session windows.

void MasterControllerImpl::setFrameWindow(std::unique_ptr<TROverlayWindow> frameWindow) {
    frameWindow_ = std::move(frameWindow);
}

// Lowered before a permission question and raised after its answer. The control window is not
// touched and keeps its level.
void MasterControllerImpl::setPriorityForWindows(bool isHigh) {
    if (cropController_) {
        cropController_->setPriorityForWindows(isHigh);
    }
    if (frameWindow_) {
        frameWindow_->setLevel(isHigh ? plat::ui::window_level::overlay : plat::ui::window_level::normal);
    }
}

std::optional<QRectF> MasterControllerImpl::controlBarFrame() const {
    if (!recordingViewController_) {
        return std::nullopt;
    }
    return recordingViewController_->frameInScreenCoordinate();
}

// The selection's reports.

QWidget* MasterControllerImpl::recordingControllerView(QScreen* screen) {
    if (captureType_ == CaptureType::still) {
        return nullptr;
    }
    return makeRecordingViewController(screen)->view();
}

void MasterControllerImpl::didSelectArea(QScreen* screen, const QRectF& localRect, const QRectF& globalRect) {
    // Undoes the hiding done by didDragSelection.
    if (recordingViewController_) {
        QWidget* view = recordingViewController_->view();
        // Shown again inside its holder; a view without one would become a window of its own.
        if (view && view->parentWidget()) {
            view->show();
        }
    }
    captureRect_ = globalRect;
    if (captureType_ == CaptureType::still) {
        captureStillAndUpload(localRect);
    } else {
        // Comes before the selection is stopped: a successful start moves the bar's view out of
        // the selection's holder into the control window.
        recordController_.startRecordingOnScreen(screen, localRect);
    }
    if (cropController_) {
        cropController_->stop();
    }
}

std::vector<SelectionMode> MasterControllerImpl::allowedSelectionModes(CropControlling&) {
    if (captureType_ == CaptureType::still) {
        return {SelectionMode::crop};
    }
    return {SelectionMode::crop, SelectionMode::window, SelectionMode::studio};
}

void MasterControllerImpl::didDragSelection(const QRectF& globalRect) {
    if (recordingViewController_ && recordingViewController_->isViewLoaded()) {
        recordingViewController_->view()->hide();
    }
    // No location type is passed, since a drag moves the area and picks no new corner or side for
    // the webcam window.
    if (faceCamViewController_) {
        faceCamViewController_->updateLocation(std::nullopt, globalRect, controlBarFrame());
    }
}

void MasterControllerImpl::didEnterStudioMode(CropControlling&) {
    if (!recordingViewController_) {
        return;
    }
    // The bar keeps the action for the rest of the session; it must not keep the coordinator.
    recordingViewController_->configureForStudio([self = QPointer<MasterControllerImpl>(this)] {
        if (self && self->cropController_) {
            self->cropController_->startStudioRecording();
        }
    });
}

void MasterControllerImpl::didLeaveStudioMode(CropControlling&) {
    // Forgets the frame so that cameraArea stops placing the webcam window by a studio area that
    // is no longer shown.
    studioFrame_.reset();
    if (recordingViewController_) {
        recordingViewController_->configureForCropOrWindow();
    }
}

void MasterControllerImpl::studioSelectionDidChange(CropControlling&, const QRectF& globalRect) {
    studioFrame_ = globalRect;
    if (faceCamViewController_) {
        faceCamViewController_->updateLocation(std::nullopt, globalRect, controlBarFrame());
    }
}

// The bar's reports.

void MasterControllerImpl::recordingViewControllerDidStartRecording(TRRecordingViewController&) {
    // In front, but not key: a key overlay window holds the keyboard here, and while recording the
    // user types into the programs being recorded.
    if (TROverlayWindow* control = recordController_.controlWindow()) {
        control->orderFront();
    }
}

void MasterControllerImpl::recordingViewControllerDidResumeRecording(TRRecordingViewController&) {
    deps_.restorePreviousFrontmostApp();
}

void MasterControllerImpl::recordingCouldNotStart() { endSession(false); }

void MasterControllerImpl::recordingViewControllerDidCancelRecording(TRRecordingViewController&) {
    if (faceCamViewController_) {
        faceCamViewController_->hideCamera();
    }
    endSession(false);
}

void MasterControllerImpl::recordingViewControllerDidFinishRecording(
    TRRecordingViewController&, const QString& outputFilePath, const std::optional<QString>& outputMicAudioFilePath,
    const std::optional<QString>& outputSystemAudioFilePath, bool hasWebcam) {
    finishRecording(outputFilePath, outputMicAudioFilePath, outputSystemAudioFilePath, hasWebcam);
}

void MasterControllerImpl::finishRecording(const QString& videoFilePath, const std::optional<QString>& micAudioFilePath,
                                           const std::optional<QString>& systemAudioFilePath, bool hasWebcam) {
    closeControlWindow();
    // Nothing is recorded any more: the frame goes with the bar, so the screen is the user's again
    // while the recording converts and uploads, and the progress shows where the desktop puts it.
    if (frameWindow_) {
        // Closed but still owned: the upload factory below receives a guarded pointer to this same
        // window.
        frameWindow_->close();
    }
    if (faceCamViewController_) {
        faceCamViewController_->hideCamera();
    }
    // An empty factory and a factory that returns null both end in the branch below.
    uploadController_ = deps_.makeUploadController
                            ? deps_.makeUploadController(QPointer<TROverlayWindow>(frameWindow_.get()), settingStore_)
                            : nullptr;
    if (!uploadController_) {
        // The files stay where the recorder left them.
        logger().error(QStringLiteral("There is no upload for the recording; the session ends."));
        endSession(true);
        return;
    }
    uploadController_->uploadVideo(videoFilePath, micAudioFilePath, systemAudioFilePath, hasWebcam,
                                   captureRect_.value_or(QRectF(0, 0, 0, 0)));
}

void MasterControllerImpl::recordingViewControllerWithDecideEnableMic(TRRecordingViewController&,
                                                                      std::function<void(bool)> completionHandler) {
    // With permission already given the handler runs at once, inside this call; otherwise it runs
    // later, so the bar must cope with both.
    if (TCCHelper::isAuthorized(MediaType::audio)) {
        completionHandler(true);
        return;
    }
    // The desktop may ask the user: our overlay windows must not cover what it shows.
    setPriorityForWindows(false);
    // The coordinator may be destroyed while the user is deciding, so it is held by a guarded
    // pointer. The handler is moved along and gets its answer even then.
    TCCHelper::checkAuthorization(MediaType::audio, [self = QPointer<MasterControllerImpl>(this),
                                                     handler = std::move(completionHandler)](bool granted) mutable {
        // Moves the answer to the main thread, where windows may be touched. The handler runs
        // first, and the overlays rise again afterwards, whether the answer was yes or no.
        plat::runOnMain([self, handler = std::move(handler), granted] {
            handler(granted);
            if (self && !self->tornDown_) {
                self->setPriorityForWindows(true);
            }
        });
    });
}

// Switching the camera off needs no permission, so it takes the direct path even when access was
// never granted.
void MasterControllerImpl::toggleCameraWindow(bool isCameraOn, QScreen* screen) {
    if (!isCameraOn || TCCHelper::isAuthorized(MediaType::video)) {
        if (faceCamViewController_) {
            faceCamViewController_->toggleCamera(isCameraOn, screen, cameraArea(), controlBarFrame());
        }
        return;
    }
    setPriorityForWindows(false);
    // The screen is guarded as well, since Qt deletes a QScreen when its monitor is disconnected,
    // which can happen while the question is open.
    TCCHelper::checkAuthorization(MediaType::video, [self = QPointer<MasterControllerImpl>(this),
                                                     screen = QPointer<QScreen>(screen)](bool granted) {
        plat::runOnMain([self, screen, granted] {
            // A late answer after the session ended shows nothing and raises nothing.
            if (!self || self->tornDown_) {
                return;
            }
            if (granted) {
                self->showCamera(screen);
            }
            // Also runs after a refusal: the overlays were lowered for the question, not for the
            // camera.
            self->setPriorityForWindows(true);
        });
    });
}

// Once an area has been chosen it wins over any studio frame still stored. With neither, the
// result is empty and only the bar's frame is left to place the webcam window by.
std::optional<QRectF> MasterControllerImpl::cameraArea() const {
    // While the studio frame is being set, the bar lies in the studio overlay, which covers the
    // screen: beside it the webcam window would lie off the screen. The frame is where it belongs.
    return captureRect_ ? captureRect_ : studioFrame_;
}

void MasterControllerImpl::showCamera(QScreen* screen) {
    if (faceCamViewController_) {
        faceCamViewController_->toggleCamera(true, screen, cameraArea(), controlBarFrame());
    }
}

// Unlike the drag and studio reports, this passes a location type, and the area comes from the
// stored state instead of a report.
void MasterControllerImpl::onChangeCameraLocation(CameraLocationType locationType) {
    if (faceCamViewController_) {
        faceCamViewController_->updateLocation(locationType, cameraArea(), controlBarFrame());
    }
}

void MasterControllerImpl::onChangeCamera(const plat::camera::CameraDevice& device) {
    if (faceCamViewController_) {
        faceCamViewController_->changeCamera(device);
    }
}

// The still capture.

void MasterControllerImpl::captureStillAndUpload(const QRectF& localRect) {
    // This program takes no still images: the capture plays the shutter and yields none, and the
    // session ends without one.
    ScreenCapturer::capture(localRect, deps_.playSound);
    logger().error(QStringLiteral("Failed to capture and save image."));
    endSession(true);
}

}  // namespace tarvo::video
