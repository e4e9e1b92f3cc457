#pragma once

#include "platform/camera/CameraDevices.h"
#include "video/controls/CameraLocationType.h"

#include <QRectF>

#include <optional>

class QScreen;

namespace tarvo::video {

// The webcam window of a session as the session coordinator drives it: the webcam window
// controller is the one the program uses, tests give the coordinator a double. Rectangles are in
// the global space (points, y up from the primary screen's bottom-left corner): the recorded area
// (or the one being selected) and the frame of what holds the control bar, each none when there is
// none. The camera permission is settled before the window is asked for. Main thread only.
class FaceCamViewControlling {
public:
    virtual ~FaceCamViewControlling() = default;

    // Shows the webcam window on `screen` (on), or hides it (off).
    virtual void toggleCamera(bool on, QScreen* screen, const std::optional<QRectF>& captureRect,
                              const std::optional<QRectF>& controlWindowFrame) = 0;
    virtual void hideCamera() = 0;
    // Applies a new placement, when one is given, and moves the window to where it belongs now.
    // Nothing happens before the window was first shown.
    virtual void updateLocation(std::optional<CameraLocationType> location, const std::optional<QRectF>& captureRect,
                                const std::optional<QRectF>& controlWindowFrame) = 0;
    virtual void changeCamera(const plat::camera::CameraDevice& device) = 0;
};

}  // namespace tarvo::video
