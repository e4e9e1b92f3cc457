/*
 * Checks that replacing a file swaps its whole content, keeps the mode of a file already there,
 * and applies the caller's mode only when there was none. Each case works in its own temporary
 * folder, so nothing carries over.
 */
#include "platform/core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace {

mode_t permissionsOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    return status.st_mode & 07777;
}

TEST(AtomicFileTest, ReplacingKeepsTheFilesPermissionsAndANewFileGetsTheGivenOnes) {
    const struct {
        const char* what;
        std::optional<mode_t> existing;
        mode_t expected;
    } cases[] = {
        {"group-readable capture", 0640, 0640},
        {"private capture", 0600, 0600},
        {"read-only capture", 0444, 0444},
        {"no file yet", std::nullopt, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.png"));
        if (c.existing) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("old");
            file.close();
            // An explicit chmod, because the mode a file is created with depends on the umask.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), *c.existing), 0);
        }
        ASSERT_TRUE(plat::replaceFileKeepingMode(path, "new", 0644));
        EXPECT_EQ(permissionsOf(path), c.expected);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "new");
        // Hidden entries are listed too, so a leftover with a dot name would show.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("capture.png")})
            << "no temporary file is left beside it";
    }
}

}  // namespace
