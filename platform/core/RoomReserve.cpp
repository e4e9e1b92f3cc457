#include "platform/core/RoomReserve.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace plat {
namespace {

// An unnamed file in `folder`: O_TMPFILE where the file system offers it, else a file made and
// unlinked at once.
int openUnnamedFile(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::open(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return fd;
    }
    QByteArray pattern = native + "/.room-XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) {
        ::unlink(pattern.constData());
    }
    return named;
}

}  // namespace

std::optional<std::int64_t> roomLeftIn(const QString& folder) {
    struct statvfs status {};
    if (::statvfs(QFile::encodeName(folder).constData(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

RoomReserve::RoomReserve(const QString& folder) : fd_(openUnnamedFile(folder)) {}

RoomReserve::Growth RoomReserve::growTo(std::int64_t bytes) {
    if (!fd_.isValid()) {
        return Growth::unavailable;
    }
    if (bytes <= bytes_) {
        return Growth::grown;
    }
    // posix_fallocate answers the error rather than setting errno. Where the file system cannot
    // allocate ahead, glibc writes the blocks instead, which reserves them as well.
    const int error = ::posix_fallocate(fd_.get(), 0, bytes);
    if (error == 0) {
        bytes_ = bytes;
        return Growth::grown;
    }
    if (error == ENOSPC || error == EDQUOT) {
        return Growth::noRoom;
    }
    return Growth::unavailable;
}

void RoomReserve::release() {
    fd_.reset();
    bytes_ = 0;
}

}  // namespace plat
