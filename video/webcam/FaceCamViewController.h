#pragma once

#include "platform/camera/CameraCapture.h"
#include "video/webcam/FaceCamViewControlling.h"
#include "video/webcam/TRCameraWindow.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <memory>

namespace tarvo::video {

// The session's webcam window: made at the first show, then hidden and shown again with its
// camera, placement and position kept. Placed inside the bottom-right corner of the recorded area,
// else beside the control window, or following the pointer. A placement chosen before the window
// exists is kept and applied when it is made, so the window always sits where the bar's menu says.
// Positions are window origins (bottom-left corners) in the global space. Main thread only.
class FaceCamViewController final : public FaceCamViewControlling {
public:
    static constexpr QSizeF kCameraSize{160, 160};  // points
    // Where the window goes against the pointer, the recorded area or the control window, in points.
    static constexpr qreal kPlacementGap = 10;

    struct Dependencies {
        // default: the cameras through V4L2
        std::shared_ptr<plat::camera::CameraSource> cameraSource;
        // The pointer in the global space. default: the real one
        std::function<QPointF()> mouseLocation;
    };

    FaceCamViewController();
    explicit FaceCamViewController(Dependencies dependencies);
    ~FaceCamViewController() override;
    FaceCamViewController(const FaceCamViewController&) = delete;
    FaceCamViewController& operator=(const FaceCamViewController&) = delete;

    void toggleCamera(bool on, QScreen* screen, const std::optional<QRectF>& captureRect,
                      const std::optional<QRectF>& controlWindowFrame) override;
    void hideCamera() override;
    void updateLocation(std::optional<CameraLocationType> location, const std::optional<QRectF>& captureRect,
                        const std::optional<QRectF>& controlWindowFrame) override;
    void changeCamera(const plat::camera::CameraDevice& device) override;

    // Where the window goes: by the pointer when it follows the mouse (10 points right of it, its
    // top edge 10 points below it); else inside the bottom-right corner of the recorded area, 10
    // points from its edges; else 10 points right of the control window with its top edge 10 points
    // below the control window's bottom edge; else the origin.
    QPointF cameraOrigin(const std::optional<QRectF>& captureRect,
                         const std::optional<QRectF>& controlWindowFrame) const;

    // None until the camera was first shown.
    TRCameraWindow* cameraWindow() const { return cameraWindow_.get(); }
    CameraLocationType cameraLocation() const { return location_; }

private:
    Dependencies deps_;
    CameraLocationType location_ = CameraLocationType::corner;
    std::unique_ptr<TRCameraWindow> cameraWindow_;
};

}  // namespace tarvo::video
