/*
 * Checks file access that starts from an open folder descriptor and must not be led out of that
 * folder, along with the ownership tests for folders and sockets and the bounded reads. The
 * fixture builds a folder of ordinary and awkward entries beside an outside folder holding a file
 * that must be neither opened nor removed. Tests walk from the descriptor opened at the end of the
 * setup and compare results against tables of relative paths. Cases that need a device or another
 * user's file run in full only as root.
 */
#include "platform/core/FileAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using plat::BeneathFailure;
using plat::FolderPrivacy;

// The effective user decides, since that is whose rights the kernel applies to mknod and chown.
bool isRoot() { return ::geteuid() == 0; }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Uses lstat, so a link counts as itself: it exists even if its target is gone, and a surviving
// target does not hide the loss of the link.
bool exists(const QString& path) {
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0;
}

// A folder with the kinds of entries a folder that others reach into may hold: files, a
// folder, links out and in, a FIFO, and (as root) a device and another user's file.
class FileAccessTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        folder = scratch.filePath(QStringLiteral("folder"));
        outside = scratch.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
        ASSERT_TRUE(QDir().mkpath(outside));
        write(folder + QStringLiteral("/a.png"), "inside");
        write(folder + QStringLiteral("/sub/b.png"), "deeper");
        write(outside + QStringLiteral("/secret"), "outside");
        // Three links for three questions: one to a file outside, one to a file inside, and one to
        // a folder outside that can stand in the middle of a path.
        ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret"), folder + QStringLiteral("/link-out")));
        ASSERT_TRUE(QFile::link(folder + QStringLiteral("/a.png"), folder + QStringLiteral("/link-in")));
        ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/folder-link")));
        ASSERT_EQ(::mkfifo(native(folder + QStringLiteral("/fifo")).constData(), 0600), 0);
        if (isRoot()) {
            // The null device's numbers, made here: a device that lies in the folder itself.
            ASSERT_EQ(::mknod(native(folder + QStringLiteral("/device")).constData(), S_IFCHR | 0600, makedev(1, 3)),
                      0);
            write(folder + QStringLiteral("/theirs"), "someone else's");
            // Owned by user and group 65534 from here on, so the file is not ours although root
            // could still delete it.
            ASSERT_EQ(::chown(native(folder + QStringLiteral("/theirs")).constData(), 65534, 65534), 0);
        }
        // Opened once the entries are in place; the calls that work beneath the folder start from
        // this descriptor and not from the path.
        opened = plat::openFolder(folder);
        ASSERT_TRUE(opened.isValid());
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }

    QTemporaryDir scratch;
    QString folder;
    QString outside;
    // Declared last and therefore destroyed first: the folder is closed before the temporary
    // directory is removed.
    plat::UniqueFd opened;
};

TEST_F(FileAccessTest, OpensOnlyRegularFilesStrictlyBeneathTheFolder) {
    struct Case {
        const char* path;
        BeneathFailure failure;
        QByteArray content;
    };
    // A path is judged by its form as well as by where it ends. "./sub//b.png" passes, since a
    // single dot and a doubled slash move nowhere, but "sub/../a.png" is refused although it would
    // end at a file inside. An empty path names no file and is refused too. Without root there is
    // no "device" entry, so that row then fails as a missing name, with the same result.
    const Case cases[] = {
        {"a.png", BeneathFailure::none, "inside"},
        {"sub/b.png", BeneathFailure::none, "deeper"},
        {"./sub//b.png", BeneathFailure::none, "deeper"},
        {"../outside/secret", BeneathFailure::leavesFolder, {}},
        {"sub/../a.png", BeneathFailure::leavesFolder, {}},
        {"/etc/passwd", BeneathFailure::leavesFolder, {}},
        {"", BeneathFailure::leavesFolder, {}},
        {"link-out", BeneathFailure::leavesFolder, {}},
        // No link at all: the walk cannot tell one that stays inside from one put there to lead out.
        {"link-in", BeneathFailure::leavesFolder, {}},
        {"folder-link/secret", BeneathFailure::leavesFolder, {}},
        {"missing", BeneathFailure::cannotOpen, {}},
        {"sub/missing", BeneathFailure::cannotOpen, {}},
        {"a.png/x", BeneathFailure::cannotOpen, {}},
        {"sub", BeneathFailure::cannotOpen, {}},
        // Never opened at all: an open could wait for a writer.
        {"fifo", BeneathFailure::cannotOpen, {}},
        {"device", BeneathFailure::cannotOpen, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const plat::OpenedBeneath file = plat::openFileBeneath(opened, QString::fromUtf8(c.path));
        EXPECT_EQ(file.failure, c.failure);
        // The descriptor and the failure must agree: a valid descriptor comes with "none" and with
        // no other value.
        EXPECT_EQ(file.descriptor.isValid(), c.failure == BeneathFailure::none);
        if (file.descriptor.isValid()) {
            EXPECT_EQ(plat::readRegularFile(file.descriptor, 1024), c.content);
        }
    }
}

TEST_F(FileAccessTest, FoldersBeneathFollowTheSameRules) {
    EXPECT_EQ(plat::openFolderBeneath(opened, QStringLiteral("sub")).failure, BeneathFailure::none);
    // An empty path means the folder itself here, while the call that opens files refuses it.
    EXPECT_TRUE(plat::openFolderBeneath(opened, QString()).descriptor.isValid());
    EXPECT_EQ(plat::openFolderBeneath(opened, QStringLiteral("folder-link")).failure, BeneathFailure::leavesFolder);
    EXPECT_EQ(plat::openFolderBeneath(opened, QStringLiteral("..")).failure, BeneathFailure::leavesFolder);
    // A regular file is not an escape, only the wrong kind of entry, so the failure is cannotOpen.
    EXPECT_EQ(plat::openFolderBeneath(opened, QStringLiteral("a.png")).failure, BeneathFailure::cannotOpen);
    // A folder opened from a link in its place is no folder to walk from.
    EXPECT_FALSE(plat::openFolder(folder + QStringLiteral("/folder-link")).isValid());
}

TEST_F(FileAccessTest, RemovesOnlyRegularFilesOfOursBeneathTheFolder) {
    struct Case {
        const char* path;
        bool removed;
        QString survivor;  // what must still be there afterwards
    };
    // The rows share one folder and run in order, so the real removals come last. "link-out"
    // appears twice to check two survivors, the target outside and the link itself. "missing" has
    // no survivor to look for.
    const Case cases[] = {
        {"link-out", false, outside + QStringLiteral("/secret")},
        {"link-out", false, folder + QStringLiteral("/link-out")},
        {"folder-link/secret", false, outside + QStringLiteral("/secret")},
        {"../outside/secret", false, outside + QStringLiteral("/secret")},
        {"sub", false, folder + QStringLiteral("/sub")},
        {"fifo", false, folder + QStringLiteral("/fifo")},
        {"device", false, folder + QStringLiteral("/device")},
        {"theirs", false, folder + QStringLiteral("/theirs")},
        {"missing", false, {}},
        {"sub/b.png", true, {}},
        {"a.png", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (!isRoot() && (QByteArray(c.path) == "device" || QByteArray(c.path) == "theirs")) {
            continue;  // only root can make a device or give a file to another user
        }
        EXPECT_EQ(plat::removeFileBeneath(opened, QString::fromUtf8(c.path)), c.removed);
        if (c.removed) {
            EXPECT_FALSE(exists(folder + QLatin1Char('/') + QString::fromUtf8(c.path)));
        } else if (!c.survivor.isEmpty()) {
            EXPECT_TRUE(exists(c.survivor));
        }
    }
}

// Whether a folder is ours alone decides whether what lies in it is trusted.
TEST_F(FileAccessTest, FoldersCountAsOursOnlyWhenClosedToOthers) {
    struct Case {
        const char* name;
        std::function<QString()> make;
        bool closedToOthers;
        bool privateToUs;
    };
    // Numbers the folders mode-1, mode-2 and so on, so that two cases with the same mode never
    // share one.
    int made = 0;
    const auto folderOfMode = [&](mode_t mode) {
        const QString path = scratch.filePath(QStringLiteral("mode-%1").arg(++made));
        EXPECT_TRUE(QDir().mkpath(path));
        // mkpath applies the umask, so the wanted mode is set afterwards, including the write bits
        // a umask usually takes away.
        EXPECT_EQ(::chmod(native(path).constData(), mode), 0);
        return path;
    };
    // Two levels are compared. Closed to others means that neither group nor others may write:
    // 0750 & 022 is 0, but 0703 & 022 is 02. Private also rules out reading and searching: 0750 &
    // 077 is 050, so that folder is closed yet not private. The sticky bit in 1777 does not make
    // up for the open write bits.
    const Case cases[] = {
        {"0700", [&] { return folderOfMode(0700); }, true, true},
        {"0755", [&] { return folderOfMode(0755); }, true, false},
        {"0750", [&] { return folderOfMode(0750); }, true, false},
        {"0770: the group may write", [&] { return folderOfMode(0770); }, false, false},
        {"0703: others may write", [&] { return folderOfMode(0703); }, false, false},
        {"1777: the sticky shared kind", [&] { return folderOfMode(01777); }, false, false},
        {"a link to a private folder",
         [&] {
             const QString link = scratch.filePath(QStringLiteral("link-to-private"));
             EXPECT_TRUE(QFile::link(folderOfMode(0700), link));
             return link;
         },
         false, false},
        {"a regular file", [&] { return folder + QStringLiteral("/a.png"); }, false, false},
        {"nothing", [&] { return scratch.filePath(QStringLiteral("missing")); }, false, false},
        {"another user's private folder",
         [&] {
             const QString path = folderOfMode(0700);
             EXPECT_EQ(::chown(native(path).constData(), 65534, 65534), 0);
             return path;
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!isRoot() && QByteArray(c.name).startsWith("another user")) {
            continue;  // only root can give a folder to another user
        }
        // The folder is made only now, after the skip above, so the chown that needs root is never
        // tried without it.
        const QString path = c.make();
        EXPECT_EQ(plat::isFolderOfOurs(path, FolderPrivacy::closedToOthers), c.closedToOthers);
        EXPECT_EQ(plat::isFolderOfOurs(path, FolderPrivacy::privateToUs), c.privateToUs);
        // The opening variant has to reach the same verdict as the path check at both levels.
        EXPECT_EQ(plat::openFolderOfOurs(path, FolderPrivacy::closedToOthers).isValid(), c.closedToOthers);
        EXPECT_EQ(plat::openFolderOfOurs(path, FolderPrivacy::privateToUs).isValid(), c.privateToUs);
    }
}

TEST_F(FileAccessTest, SocketsCountOnlyAsThemselves) {
    const QString socket = scratch.filePath(QStringLiteral("socket"));
    const plat::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size must be strictly smaller than the array, because strcpy also writes the terminating
    // zero.
    ASSERT_LT(native(socket).size(), qsizetype(sizeof address.sun_path));
    std::strcpy(address.sun_path, native(socket).constData());
    // Binding is enough to create the socket's file; nothing has to listen or connect for the
    // check.
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const QString link = scratch.filePath(QStringLiteral("socket-link"));
    ASSERT_TRUE(QFile::link(socket, link));
    EXPECT_TRUE(plat::isSocketOfOurs(socket));
    EXPECT_FALSE(plat::isSocketOfOurs(link));
    EXPECT_FALSE(plat::isSocketOfOurs(folder + QStringLiteral("/fifo")));
    EXPECT_FALSE(plat::isSocketOfOurs(folder + QStringLiteral("/a.png")));
    if (isRoot()) {
        // The same path that passed above fails once its owner changes, so the type alone is not
        // enough.
        ASSERT_EQ(::lchown(native(socket).constData(), 65534, 65534), 0);
        EXPECT_FALSE(plat::isSocketOfOurs(socket));
    }
}

TEST_F(FileAccessTest, ReadsAreBoundedAndTakeRegularFilesOnly) {
    const QString file = folder + QStringLiteral("/a.png");
    // The limit is inclusive: "inside" has 6 bytes and fits in 6. With a limit of 5 the answer is
    // nothing at all, not the first five bytes.
    EXPECT_EQ(plat::readSmallFile(file, 6), QByteArray("inside"));
    EXPECT_FALSE(plat::readSmallFile(file, 5));
    // Links are followed here (the file's own name is what a caller gave), but only to a regular file.
    EXPECT_EQ(plat::readSmallFile(folder + QStringLiteral("/link-in"), 100), QByteArray("inside"));
    // The null device would read as empty without any error, so only a check of the file's type
    // can refuse it. A FIFO without a writer could block a plain open for good.
    for (const QString& notAFile : {folder + QStringLiteral("/fifo"), folder + QStringLiteral("/sub"),
                                    QStringLiteral("/dev/null"), folder + QStringLiteral("/missing")}) {
        EXPECT_FALSE(plat::readSmallFile(notAFile, 100)) << notAFile.toStdString();
    }

    // From the file's start, whatever the descriptor's offset.
    const plat::OpenedBeneath opened = plat::openFileBeneath(this->opened, QStringLiteral("a.png"));
    ASSERT_TRUE(opened.descriptor.isValid());
    char first[3];
    // Moves the descriptor's offset to 3. The full read below must still return all six bytes, not
    // just "ide".
    ASSERT_EQ(plat::readSome(opened.descriptor.get(), first, sizeof first), 3);
    EXPECT_EQ(plat::regularFileSize(opened.descriptor), 6);
    EXPECT_EQ(plat::readRegularFile(opened.descriptor, 6), QByteArray("inside"));
    EXPECT_FALSE(plat::readRegularFile(opened.descriptor, 5));
}

TEST(DescriptorIoTest, WritingToAReaderThatWentAwayFails) {
    // A process that writes a protocol ignores SIGPIPE (moveStandardOutputAside does), so the
    // write itself reports the reader's end.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    plat::UniqueFd reader(ends[0]);
    plat::UniqueFd writer(ends[1]);
    EXPECT_TRUE(plat::writeAll(writer.get(), "line\n"));
    char buffer[16];
    // The pipe holds just the five bytes of "line\n", so the read returns 5 although the buffer
    // has room for 16.
    EXPECT_EQ(plat::readSome(reader.get(), buffer, sizeof buffer), 5);
    reader.reset();
    // With the only read end closed, the write fails with EPIPE. Under the default SIGPIPE action
    // it would end the whole test process instead.
    EXPECT_FALSE(plat::writeAll(writer.get(), "line\n"));
    writer.reset();
    // The signal's handling belongs to the whole process, so it is put back for the tests that
    // follow.
    std::signal(SIGPIPE, previous);
}

}  // namespace
