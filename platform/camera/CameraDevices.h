#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace plat::camera {

// A camera: a V4L2 node that captures video.
struct CameraDevice {
    // Names this camera across replugging and restarts where udev names it: the node's
    // /dev/v4l/by-id link name; else "bus:" and the driver's bus info when no other camera shares
    // it; else the node's path.
    QString uniqueID;
    // The driver's card name, as the user knows the camera.
    QString localizedName;
    // The node that opens it, e.g. /dev/video0.
    QString devicePath;
    bool operator==(const CameraDevice&) const = default;
};

// Where the nodes and udev's stable links live; tests point these at folders of their own.
struct DeviceFolders {
    QString devices = QStringLiteral("/dev");
    QString byId = QStringLiteral("/dev/v4l/by-id");
};

// The cameras present now, in node-number order (video0, video1, video10). Only character devices
// of the video major are opened, so a stray file, pipe or link to another device under a video
// name is never touched; nodes that do not capture video (metadata, output, codecs) are left out.
std::vector<CameraDevice> cameras(const DeviceFolders& folders = {});
// The first of them; none when there is no camera.
std::optional<CameraDevice> defaultCamera(const DeviceFolders& folders = {});

// What a node told about itself, before the ids are chosen.
struct CaptureNode {
    QString devicePath;
    QString card;
    QString busInfo;
    // Names of the by-id links that lead to this node, sorted.
    QStringList byIdNames;
};

// The cameras for the capture nodes found, in the order given, each with the id rule above.
std::vector<CameraDevice> describeCameras(const std::vector<CaptureNode>& nodes);

}  // namespace plat::camera
