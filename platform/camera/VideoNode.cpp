/*
 * Opens a camera's device node only when the path names a video node, and repeats device requests
 * that a signal cut short. The same test runs twice, on the path before the open and on the
 * descriptor after it.
 */
#include "platform/camera/VideoNode.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace plat::camera::detail {

namespace {

// The character-device major number the kernel gives every video4linux node.
constexpr unsigned kVideoForLinuxMajor = 81;

bool isVideoNode(const struct stat& status) {
    return S_ISCHR(status.st_mode) && major(status.st_rdev) == kVideoForLinuxMajor;
}

}  // namespace

UniqueFd openVideoNode(const QString& path, int accessMode) {
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat before {};
    if (::stat(nativePath.constData(), &before) != 0) {
        return UniqueFd();
    }
    if (!isVideoNode(before)) {
        errno = ENODEV;
        return UniqueFd();
    }
    UniqueFd fd(::open(nativePath.constData(), accessMode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.isValid()) {
        // The errno left by open() stands, so a caller can tell a refused node from one that is no
        // video node (ENODEV).
        return fd;
    }
    struct stat opened {};
    // The path can come to name another node between stat() and open(); equal device numbers show
    // it did not.
    if (::fstat(fd.get(), &opened) != 0 || !isVideoNode(opened) || opened.st_rdev != before.st_rdev) {
        errno = ENODEV;
        return UniqueFd();
    }
    return fd;
}

int ioctlRetrying(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace plat::camera::detail
