#include "platform/core/RoomReserve.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>

namespace plat {

std::optional<std::int64_t> roomLeftIn(const QString& folder) {
    struct statvfs status {};
    if (::statvfs(QFile::encodeName(folder).constData(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

RoomReserve::Growth RoomReserve::growTo(std::int64_t end) {
    if (!isAvailable()) {
        return Growth::unavailable;
    }
    if (end <= end_) {
        return Growth::grown;
    }
    // Only the blocks not yet allocated are taken; those the file's own writes filled meanwhile
    // count as allocated already.
    int result = 0;
    do {
        // A long allocation gives way to a signal; it is asked for again.
        result = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, end);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        end_ = end;
        return Growth::grown;
    }
    if (errno == ENOSPC || errno == EDQUOT) {
        return Growth::noRoom;
    }
    available_ = false;
    return Growth::unavailable;
}

void RoomReserve::release() {
    struct stat status {};
    if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && end_ > status.st_size) {
        // File systems differ in which of the two frees blocks past the end (ext4 truncates them
        // even at an unchanged size and punches no hole there; tmpfs does the opposite). Where
        // neither does, they stay with the file until it goes.
        ::ftruncate(fd_, status.st_size);
        ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, status.st_size, end_ - status.st_size);
    }
    end_ = 0;
    fd_ = -1;
}

}  // namespace plat
