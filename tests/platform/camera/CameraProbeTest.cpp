#include "platform/camera/CameraProbe.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

using plat::camera::CameraAvailability;
using plat::camera::probeCameras;

// Entries of a stand-in device folder. A pipe stands for a device node we may open that lists no
// camera; a link to nothing for one we may not open (as root, permission bits alone would not
// refuse it).
enum class Entry { openableNode, refusedNode, regularFile };

// The answer follows the camera list the menu shows; only where it is empty do the nodes tell a
// camera we may not see from none at all.
TEST(CameraProbeTest, TellsCamerasWeMayOpenFromRefusedOnesAndNone) {
    const std::vector<plat::camera::CameraDevice> oneCamera{{"bus:usb-1", "USB Camera", "/dev/video0"}};
    const struct {
        const char* what;
        std::vector<plat::camera::CameraDevice> listed;
        std::vector<std::pair<const char*, Entry>> entries;
        CameraAvailability expected;
    } cases[] = {
        {"an empty folder", {}, {}, CameraAvailability::noCamera},
        {"a camera listed", oneCamera, {}, CameraAvailability::available},
        {"a camera listed beside a node we may not open",
         oneCamera,
         {{"video1", Entry::refusedNode}},
         CameraAvailability::available},
        {"a node we may open that is no camera", {}, {{"video0", Entry::openableNode}}, CameraAvailability::noCamera},
        {"one device we may not open", {}, {{"video0", Entry::refusedNode}}, CameraAvailability::noAccess},
        {"a regular file is no device", {}, {{"video0", Entry::regularFile}}, CameraAvailability::noCamera},
        {"other devices are no camera", {}, {{"media0", Entry::refusedNode}}, CameraAvailability::noCamera},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dev;
        for (const auto& [name, entry] : c.entries) {
            const QString path = dev.filePath(QString::fromLatin1(name));
            switch (entry) {
                case Entry::openableNode:
                    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                    break;
                case Entry::refusedNode:
                    ASSERT_TRUE(QFile::link(dev.filePath(QStringLiteral("gone")), path));
                    break;
                case Entry::regularFile: {
                    QFile file(path);
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    break;
                }
            }
        }
        EXPECT_EQ(probeCameras(c.listed, dev.path()), c.expected);
    }
}

}  // namespace
