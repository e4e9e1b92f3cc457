#pragma once

#include "platform/net/UrlError.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plat {

// Header fields in the order they were set or received; names compare without
// regard to case, as HTTP wants.
class HttpHeaders {
public:
    // Replaces every field of that name with one field.
    void set(const QByteArray& name, const QByteArray& value);
    // Adds a field, keeping earlier ones of the same name.
    void add(const QByteArray& name, const QByteArray& value);
    void remove(const QByteArray& name);
    bool contains(const QByteArray& name) const;
    // The first field of that name.
    std::optional<QByteArray> value(const QByteArray& name) const;
    const std::vector<std::pair<QByteArray, QByteArray>>& fields() const { return fields_; }
    void clear() { fields_.clear(); }

private:
    std::vector<std::pair<QByteArray, QByteArray>> fields_;
};

// The producer of a request body, pulled by the transfer as it sends. It is
// read once, from the session's worker thread, and must never block for long.
class HttpBodySource {
public:
    virtual ~HttpBodySource() = default;

    // Fills at most `capacity` bytes at `buffer` and answers how many it wrote;
    // 0 only at the end of the body. A source that cannot go on answers an
    // error, which aborts the transfer.
    struct Chunk {
        std::size_t size = 0;
        std::optional<UrlError> error;
    };
    virtual Chunk read(char* buffer, std::size_t capacity) = 0;
};

// A body held in memory.
class HttpBytesBody final : public HttpBodySource {
public:
    explicit HttpBytesBody(QByteArray bytes) : bytes_(std::move(bytes)) {}
    Chunk read(char* buffer, std::size_t capacity) override;

private:
    QByteArray bytes_;
    qsizetype offset_ = 0;
};

struct HttpRequest {
    // A minute without a byte moving: a slow server still answers within it, a dead connection
    // is given up on in a time a user waits for.
    static constexpr double kDefaultTimeoutIntervalSeconds = 60.0;

    QUrl url;
    QByteArray method = "GET";
    // A "Content-Length" field here is informational: the length that goes on
    // the wire is `bodyLength`.
    HttpHeaders headers;
    // Longest time in seconds without any byte moving (connecting, sending or
    // receiving); never a limit on the whole transfer.
    double timeoutInterval = kDefaultTimeoutIntervalSeconds;
    std::shared_ptr<HttpBodySource> body;
    std::int64_t bodyLength = 0;
};

struct HttpResponse {
    QUrl url;
    int statusCode = 0;
    // The fields of the final response (those of interim 1xx replies dropped).
    HttpHeaders headers;
};

}  // namespace plat
