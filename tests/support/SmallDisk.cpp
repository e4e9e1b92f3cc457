#include "tests/support/SmallDisk.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvo::test {
namespace {

std::optional<QString>& mountPoint() {
    static std::optional<QString> point;
    return point;
}

QString& unavailableReason() {
    static QString reason = QStringLiteral("no small disk was made");
    return reason;
}

QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// The mount goes with the namespace; the folder it covered is the host's and goes at exit.
char mountFolder[] = "/tmp/tarvo-small-disk-XXXXXX";
void removeMountFolder() {
    ::umount2(mountFolder, MNT_DETACH);
    ::rmdir(mountFolder);
}

}  // namespace

void makeSmallDisk(std::int64_t bytes) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        unavailableReason() = systemError("no mount namespace of the test's own can be made here");
        return;
    }
    if (uid != 0 && (!writeProcFile("/proc/self/setgroups", "deny") ||
                     !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                     !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))) {
        unavailableReason() = systemError("the user namespace cannot map this user");
        return;
    }
    // Nothing mounted here reaches the host's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        unavailableReason() = systemError("the mounts cannot be made private");
        return;
    }
    if (!::mkdtemp(mountFolder)) {
        unavailableReason() = systemError("no folder for the small disk");
        return;
    }
    std::atexit(removeMountFolder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tarvo-small-disk", mountFolder, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        unavailableReason() = systemError("the small disk cannot be mounted");
        return;
    }
    mountPoint() = QString::fromLocal8Bit(mountFolder);
}

std::optional<QString> smallDisk() { return mountPoint(); }

QString smallDiskUnavailableReason() { return unavailableReason(); }

std::int64_t freeBytes(const QString& folder) {
    struct statvfs status {};
    if (::statvfs(QFile::encodeName(folder).constData(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

bool fillDisk(const QString& folder, std::int64_t leftBytes) {
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("fill")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat status {};
    ::fstat(fd, &status);
    std::int64_t size = status.st_size;
    // In steps, since what is being written meanwhile takes room too: a step that finds no room
    // is tried again smaller, down to a page. The disk counts as filled once even a page no longer
    // fits: a writer that finds it full may give room back right after (its reserve), which is not
    // a failure to fill it.
    constexpr std::int64_t kFirstStepBytes = 1024 * 1024;
    constexpr std::int64_t kPageBytes = 4096;
    bool filled = false;
    for (std::int64_t step = kFirstStepBytes; !filled;) {
        const std::int64_t wanted = std::min(step, freeBytes(folder) - leftBytes);
        if (wanted <= 0) {
            filled = true;
        } else if (const int error = ::posix_fallocate(fd, size, wanted); error == 0) {
            size += wanted;
        } else if (error != ENOSPC) {
            break;
        } else if (step > kPageBytes) {
            step /= 2;
        } else {
            filled = true;
        }
    }
    ::close(fd);
    return filled;
}

}  // namespace tarvo::test
