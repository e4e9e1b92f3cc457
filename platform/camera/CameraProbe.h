#pragma once

#include <QString>

namespace plat::camera {

// Whether the system offers a camera this user may record from.
enum class CameraAvailability {
    available,  // a V4L2 capture device that we may open for reading and writing
    noAccess,   // devices exist, but none that we may open (the user is not in their group)
    noCamera,   // no capture device at all
};

// Looks at the V4L2 device nodes (`video*` in /dev) and asks the kernel whether this process
// may read and write them, without opening any.
CameraAvailability probeCameras();
// The same in another device folder.
CameraAvailability probeCameras(const QString& deviceFolder);

}  // namespace plat::camera
