#pragma once

#include "platform/core/UniqueFd.h"
#include "platform/net/HttpTypes.h"
#include "platform/net/Result.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace plat {

// A regular file sent as a request body, or as one part of a body, read while the transfer
// pulls it: never loaded whole, each byte read once.
class HttpFileBody final : public HttpBodySource {
public:
    // 1 MiB per read: a recording of several gigabytes costs few system calls, memory stays
    // flat whatever the file's size, and a cancel is noticed between two reads.
    static constexpr std::size_t kReadSizeBytes = 1024 * 1024;

    // The size of a regular file, taken when a body's length is announced. Fails for a file that
    // is missing or unreadable, and for anything but a regular file: a device or a pipe has no
    // size to announce and might never end.
    static Result<std::int64_t> regularFileSize(const QString& path);

    // The file's content, which must be exactly `expectedSize` bytes long when it is opened (at
    // the first read) and once it has been read: a file that changed size, or was replaced by
    // something that is not a regular file, aborts the body (requestBodyStreamExhausted) instead
    // of sending something short or long.
    HttpFileBody(QString path, std::int64_t expectedSize);

    Chunk read(char* buffer, std::size_t capacity) override;

private:
    bool hasExpectedSize() const;

    QString path_;
    std::int64_t expectedSize_;
    std::int64_t bytesRead_ = 0;
    UniqueFd fd_;
    bool finished_ = false;
};

}  // namespace plat
