#pragma once

#include "video/controls/FaceCamViewControlling.h"

namespace tarvo::video {

// The webcam window of this build, until it is built into the program: it shows nothing and says
// so the first time the camera is switched on. Temporary. Main thread only.
class PendingFaceCamViewController final : public FaceCamViewControlling {
public:
    void toggleCamera(bool on, QScreen* screen, const std::optional<QRectF>& captureRect,
                      const std::optional<QRectF>& controlWindowFrame) override;
    void hideCamera() override {}
    void updateLocation(std::optional<CameraLocationType>, const std::optional<QRectF>&,
                        const std::optional<QRectF>&) override {}
    void changeCamera(const plat::camera::CameraDevice&) override {}

private:
    bool told_ = false;
};

}  // namespace tarvo::video
