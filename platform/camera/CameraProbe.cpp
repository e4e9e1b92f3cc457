#include "platform/camera/CameraProbe.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace plat::camera {

CameraAvailability probeCameras() { return probeCameras(QStringLiteral("/dev")); }

CameraAvailability probeCameras(const QString& deviceFolder) {
    // Device nodes only: QDir::System lists devices, pipes and sockets, never regular files.
    const QStringList devices = QDir(deviceFolder).entryList({QStringLiteral("video*")}, QDir::System);
    if (devices.isEmpty()) {
        return CameraAvailability::noCamera;
    }
    for (const QString& name : devices) {
        const QByteArray path = QFile::encodeName(deviceFolder + u'/' + name);
        if (::access(path.constData(), R_OK | W_OK) == 0) {
            return CameraAvailability::available;
        }
    }
    return CameraAvailability::noAccess;
}

}  // namespace plat::camera
