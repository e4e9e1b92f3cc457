#include "platform/net/HttpFileBody.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace plat {
namespace {

UrlError fileChanged() {
    return UrlError{UrlError::requestBodyStreamExhausted,
                    QStringLiteral("A file changed while it was being uploaded.")};
}

}  // namespace

Result<std::int64_t> HttpFileBody::regularFileSize(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return UrlError::fromFileErrno(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return UrlError::withCode(UrlError::fileIsDirectory);
    }
    return static_cast<std::int64_t>(status.st_size);
}

HttpFileBody::HttpFileBody(QString path, std::int64_t expectedSize)
    : path_(std::move(path)), expectedSize_(expectedSize) {}

HttpBodySource::Chunk HttpFileBody::read(char* buffer, std::size_t capacity) {
    if (finished_) {
        return Chunk{0, std::nullopt};
    }
    if (!fd_.isValid()) {
        // Non-blocking, so that a pipe or a device put in the file's place meanwhile is refused by
        // the size check below instead of holding the transfer's thread in open(); reads of a
        // regular file ignore the flag.
        fd_.reset(::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd_.isValid()) {
            return Chunk{0, UrlError::fromFileErrno(errno)};
        }
        if (!hasExpectedSize()) {
            return Chunk{0, fileChanged()};
        }
    }
    const auto remaining = static_cast<std::size_t>(expectedSize_ - bytesRead_);
    if (remaining == 0) {
        // Every expected byte was read; a file that grew meanwhile is as wrong as one that shrank.
        const bool unchanged = hasExpectedSize();
        fd_.reset();
        if (!unchanged) {
            return Chunk{0, fileChanged()};
        }
        finished_ = true;
        return Chunk{0, std::nullopt};
    }
    const std::size_t want = std::min({capacity, remaining, kReadSizeBytes});
    ssize_t count = 0;
    do {
        count = ::read(fd_.get(), buffer, want);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        return Chunk{0, UrlError::fromFileErrno(errno)};
    }
    if (count == 0) {
        return Chunk{0, fileChanged()};
    }
    bytesRead_ += count;
    return Chunk{static_cast<std::size_t>(count), std::nullopt};
}

bool HttpFileBody::hasExpectedSize() const {
    struct stat status {};
    return ::fstat(fd_.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == expectedSize_;
}

}  // namespace plat
