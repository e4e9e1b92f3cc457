#include "platform/camera/CameraDevices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using plat::camera::CameraDevice;
using plat::camera::CaptureNode;

// Things under video names that are no camera: none of them may be listed, and the pipe must not
// be opened (opening a pipe for reading blocks until a writer comes).
TEST(CameraDevicesTest, ImpostorsUnderVideoNamesAreNotListed) {
    QTemporaryDir devices;
    ASSERT_TRUE(devices.isValid());
    const QDir dir(devices.path());
    {
        QFile file(dir.filePath(QStringLiteral("video0")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a camera");
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("video1"))).constData(), 0600), 0);
    // A character device of another driver.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("video2"))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("video3"))));
    ASSERT_TRUE(dir.mkdir(QStringLiteral("video4")));

    const plat::camera::DeviceFolders folders{devices.path(), dir.filePath(QStringLiteral("by-id"))};
    EXPECT_TRUE(plat::camera::cameras(folders).empty());
    EXPECT_FALSE(plat::camera::defaultCamera(folders).has_value());
}

// The id names one camera: udev's stable link first, the bus when no other camera shares it, the
// node otherwise. Order and names stay as the nodes came.
TEST(CameraDevicesTest, EachCameraGetsAnIdNoOtherCameraHas) {
    const std::vector<CaptureNode> nodes{
        {"/dev/video0", "Integrated Camera", "usb-0000:00:14.0-5", {"usb-Maker_Integrated_Camera-video-index0"}},
        {"/dev/video2", "USB Camera", "usb-0000:00:14.0-1", {}},
        {"/dev/video4", "Capture Card", "platform:capture", {}},
        {"/dev/video6", "Capture Card", "platform:capture", {}},
        {"/dev/video8", "", "", {}},
    };
    const std::vector<CameraDevice> expected{
        {"usb-Maker_Integrated_Camera-video-index0", "Integrated Camera", "/dev/video0"},
        {"bus:usb-0000:00:14.0-1", "USB Camera", "/dev/video2"},
        {"/dev/video4", "Capture Card", "/dev/video4"},
        {"/dev/video6", "Capture Card", "/dev/video6"},
        {"/dev/video8", "video8", "/dev/video8"},
    };
    EXPECT_EQ(plat::camera::describeCameras(nodes), expected);
}

// Whatever this machine has: ids and names are never empty and never repeat.
TEST(CameraDevicesTest, CamerasOfThisMachineHaveDistinctIds) {
    const auto found = plat::camera::cameras();
    QStringList ids;
    for (const CameraDevice& camera : found) {
        EXPECT_FALSE(camera.uniqueID.isEmpty());
        EXPECT_FALSE(camera.localizedName.isEmpty());
        EXPECT_FALSE(ids.contains(camera.uniqueID)) << camera.uniqueID.toStdString();
        ids.append(camera.uniqueID);
    }
}

}  // namespace
