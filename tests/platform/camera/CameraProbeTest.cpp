#include "platform/camera/CameraProbe.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

using plat::camera::CameraAvailability;
using plat::camera::probeCameras;

// Entries of a stand-in device folder. A pipe stands for a device node we may open; a link to
// nothing for one we may not (as root, permission bits alone would not refuse it).
enum class Entry { openableNode, refusedNode, regularFile };

TEST(CameraProbeTest, TellsCamerasWeMayOpenFromRefusedOnesAndNone) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, Entry>> entries;
        CameraAvailability expected;
    } cases[] = {
        {"an empty folder", {}, CameraAvailability::noCamera},
        {"one device we may open", {{"video0", Entry::openableNode}}, CameraAvailability::available},
        {"one device we may not open", {{"video0", Entry::refusedNode}}, CameraAvailability::noAccess},
        {"any one device we may open is enough",
         {{"video0", Entry::refusedNode}, {"video1", Entry::openableNode}},
         CameraAvailability::available},
        {"a regular file is no device", {{"video0", Entry::regularFile}}, CameraAvailability::noCamera},
        {"other devices are no camera", {{"media0", Entry::openableNode}}, CameraAvailability::noCamera},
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
        EXPECT_EQ(probeCameras(dev.path()), c.expected);
    }
}

}  // namespace
