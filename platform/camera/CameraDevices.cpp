/*
 * Finds the video capture nodes in a device folder and gives each an id that is as stable as the
 * system allows. cameras() collects names of the form videoN, sorts them by number, probes each
 * node, attaches the by-id links that lead to it, and passes the survivors to describeCameras(),
 * which chooses ids and display names without touching any device. Nothing is cached, so each call
 * reads the folders and opens the nodes again.
 */
#include "platform/camera/CameraDevices.h"

#include "platform/camera/VideoNode.h"
#include "platform/core/Logger.h"
#include "platform/core/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>

namespace plat::camera {
namespace {

Logger logger() { return Logger::forCategory(QStringLiteral("CameraDevices")); }

// A fixed-size, possibly unterminated text field of a kernel structure.
QString fieldText(const __u8* field, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(field);
    return QString::fromUtf8(text, qsizetype(strnlen(text, size))).trimmed();
}

// Asks a node what it is; none when it is no video capture node of the video major.
std::optional<CaptureNode> probe(const QString& path) {
    const UniqueFd fd = detail::openVideoNode(path, O_RDONLY);
    if (!fd.isValid()) {
        // A node that vanished or is not the right kind of device is passed over silently; other
        // failures, such as missing permission, are logged because they hide a camera.
        if (errno != ENODEV && errno != ENOENT) {
            logger().info(QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        return std::nullopt;
    }
    v4l2_capability capability{};
    if (detail::ioctlRetrying(fd.get(), VIDIOC_QUERYCAP, &capability) != 0) {
        return std::nullopt;
    }
    // device_caps describes this node; capabilities the whole device, which may own other nodes.
    const __u32 caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
        return std::nullopt;
    }
    return CaptureNode{path,
                       fieldText(capability.card, sizeof capability.card),
                       fieldText(capability.bus_info, sizeof capability.bus_info),
                       {}};
}

// Node path (canonical) → the by-id link names that lead to it, sorted.
QHash<QString, QStringList> byIdLinks(const QString& folder) {
    QHash<QString, QStringList> links;
    const QDir dir(folder);
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString target = link.canonicalFilePath();
        // A dangling link has no canonical path and is skipped.
        if (!target.isEmpty()) {
            links[target].append(link.fileName());
        }
    }
    return links;
}

}  // namespace

std::vector<CameraDevice> describeCameras(const std::vector<CaptureNode>& nodes) {
    // Bus info is counted over all nodes first, because it can serve as an id only when it is
    // unique. Two nodes that both report "usb-1" and have no links get their paths as ids; a
    // single one gets "bus:usb-1".
    QHash<QString, int> busInfoUses;
    for (const CaptureNode& node : nodes) {
        if (!node.busInfo.isEmpty()) {
            ++busInfoUses[node.busInfo];
        }
    }
    std::vector<CameraDevice> devices;
    devices.reserve(nodes.size());
    for (const CaptureNode& node : nodes) {
        QString id;
        if (!node.byIdNames.isEmpty()) {
            id = node.byIdNames.front();
        } else if (!node.busInfo.isEmpty() && busInfoUses.value(node.busInfo) == 1) {
            id = QStringLiteral("bus:") + node.busInfo;
        } else {
            id = node.devicePath;
        }
        const QString name = node.card.isEmpty() ? QFileInfo(node.devicePath).fileName() : node.card;
        devices.push_back({id, name, node.devicePath});
    }
    return devices;
}

std::vector<CameraDevice> cameras(const DeviceFolders& folders) {
    static const QRegularExpression nodeName(QStringLiteral("^video(\\d+)$"));
    std::vector<std::pair<int, QString>> candidates;
    const QDir dir(folders.devices);
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const auto match = nodeName.match(name);
        bool ok = false;
        // ok stays false when the name does not match, and toInt() clears it for a number too
        // large for int, so both kinds of name are dropped.
        const int number = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
        if (ok) {
            candidates.emplace_back(number, dir.filePath(name));
        }
    }
    // Pairs compare by number first, which puts video2 before video10, where sorting by name would
    // not.
    std::sort(candidates.begin(), candidates.end());

    const QHash<QString, QStringList> links = byIdLinks(folders.byId);
    std::vector<CaptureNode> nodes;
    for (const auto& [number, path] : candidates) {
        // Dropping non-capture nodes before describeCameras() also keeps a camera's metadata node
        // from making its bus info look shared.
        if (auto node = probe(path)) {
            // Both sides use canonical paths, so a link matches its node however either path is
            // spelled.
            node->byIdNames = links.value(QFileInfo(path).canonicalFilePath());
            nodes.push_back(std::move(*node));
        }
    }
    return describeCameras(nodes);
}

std::optional<CameraDevice> defaultCamera(const DeviceFolders& folders) {
    // Goes through the full list, although one camera is wanted, so that its id is the same one
    // cameras() reports.
    auto found = cameras(folders);
    if (found.empty()) {
        return std::nullopt;
    }
    return std::move(found.front());
}

}  // namespace plat::camera
