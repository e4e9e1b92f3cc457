#include "platform/camera/CameraProbe.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace plat::camera {

CameraAvailability probeCameras() {
    const DeviceFolders folders;
    return probeCameras(cameras(folders), folders.devices);
}

CameraAvailability probeCameras(const std::vector<CameraDevice>& found, const QString& deviceFolder) {
    if (!found.empty()) {
        return CameraAvailability::available;
    }
    // Device nodes only: QDir::System lists devices, pipes and sockets, never regular files. A node
    // we may not open is left out of the list, so it is asked about without opening it.
    const QStringList devices = QDir(deviceFolder).entryList({QStringLiteral("video*")}, QDir::System);
    for (const QString& name : devices) {
        const QByteArray path = QFile::encodeName(deviceFolder + u'/' + name);
        if (::access(path.constData(), R_OK | W_OK) != 0) {
            return CameraAvailability::noAccess;
        }
    }
    return CameraAvailability::noCamera;
}

}  // namespace plat::camera
