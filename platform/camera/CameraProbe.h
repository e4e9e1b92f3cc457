#pragma once

#include "platform/camera/CameraDevices.h"

#include <QString>

#include <vector>

namespace plat::camera {

// Whether the system offers a camera this user may record from.
enum class CameraAvailability {
    available,  // a V4L2 capture device that we may open for reading and writing
    noAccess,   // devices exist, but none that we may open (the user is not in their group)
    noCamera,   // no capture device at all
};

// The answer for the camera list the control bar's menu shows (cameras()): available when it lists
// one; otherwise no access when a `video*` device node is there that this process may not read and
// write (it could be a camera we are not allowed to see), else no camera.
CameraAvailability probeCameras();
// The same for a list of cameras found and the device folder they were looked for in.
CameraAvailability probeCameras(const std::vector<CameraDevice>& found, const QString& deviceFolder);

}  // namespace plat::camera
