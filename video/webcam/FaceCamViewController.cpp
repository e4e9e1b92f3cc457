/*
 * Decides where the webcam window sits and passes show, hide, move and camera changes on to it.
 * Showing makes the window on first use, positions it and then starts its capture; hiding keeps
 * the object for the next show. Each move is computed afresh from the rectangles the caller
 * passes, the stored placement and, when following the mouse, the pointer.
 */
#include "video/webcam/FaceCamViewController.h"

#include "platform/ui/ScreenGeometry.h"

namespace tarvo::video {

FaceCamViewController::FaceCamViewController() : FaceCamViewController(Dependencies{}) {}

FaceCamViewController::FaceCamViewController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Fills only what the caller left empty, so the later code can call mouseLocation without a
    // check.
    if (!deps_.cameraSource) {
        deps_.cameraSource = std::make_shared<plat::camera::V4l2CameraSource>();
    }
    if (!deps_.mouseLocation) {
        deps_.mouseLocation = plat::ui::mouseLocation;
    }
}

FaceCamViewController::~FaceCamViewController() = default;

QPointF FaceCamViewController::cameraOrigin(const std::optional<QRectF>& captureRect,
                                            const std::optional<QRectF>& controlWindowFrame) const {
    const qreal height = kCameraSize.height();
    if (cameraWindow_ && location_ == CameraLocationType::followMouse) {
        const QPointF pointer = deps_.mouseLocation();
        // Y grows upwards, so the height is subtracted to hang the window below the pointer: a
        // pointer at (500, 400) gives the origin (510, 230) and a top edge at 390.
        return {pointer.x() + kPlacementGap, pointer.y() - height - kPlacementGap};
    }
    if (captureRect) {
        return {captureRect->x() + captureRect->width() - kCameraSize.width() - kPlacementGap,
                captureRect->y() + kPlacementGap};
    }
    if (controlWindowFrame) {
        return {controlWindowFrame->x() + controlWindowFrame->width() + kPlacementGap,
                controlWindowFrame->y() - height - kPlacementGap};
    }
    return {0, 0};
}

void FaceCamViewController::toggleCamera(bool on, QScreen*, const std::optional<QRectF>& captureRect,
                                         const std::optional<QRectF>& controlWindowFrame) {
    if (!on) {
        hideCamera();
        return;
    }
    // Before the window exists, so a new window in the corner placement is never put by the pointer.
    QPointF origin = cameraOrigin(captureRect, controlWindowFrame);
    if (!cameraWindow_) {
        cameraWindow_ = std::make_unique<TRCameraWindow>(QRectF(origin, kCameraSize), deps_.cameraSource);
        // The placement chosen before the window existed; following the mouse places it by the pointer.
        cameraWindow_->setCameraLocation(location_);
        // Computed again because the pointer branch of cameraOrigin needs an existing window.
        origin = cameraOrigin(captureRect, controlWindowFrame);
    }
    cameraWindow_->setFrameOrigin(origin);
    // Returns before the window is visible: the window orders itself to the front later, already
    // in place.
    cameraWindow_->startCaptureSession();
}

void FaceCamViewController::hideCamera() {
    if (!cameraWindow_) return;
    cameraWindow_->orderOut();
    // Also outdates a delayed order to the front from an earlier start, which would otherwise
    // bring the hidden window back.
    cameraWindow_->stopCaptureSession();
}

void FaceCamViewController::updateLocation(std::optional<CameraLocationType> location,
                                           const std::optional<QRectF>& captureRect,
                                           const std::optional<QRectF>& controlWindowFrame) {
    // Stored before the window check, so toggleCamera can apply it to a window made later.
    if (location) location_ = *location;
    if (!cameraWindow_) return;
    cameraWindow_->setCameraLocation(location_);
    cameraWindow_->setFrameOrigin(cameraOrigin(captureRect, controlWindowFrame));
}

void FaceCamViewController::changeCamera(const plat::camera::CameraDevice& device) {
    if (!cameraWindow_) return;
    cameraWindow_->changeCamera(device);
}

}  // namespace tarvo::video
