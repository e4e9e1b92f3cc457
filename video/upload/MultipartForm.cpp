#include "video/upload/MultipartForm.h"

#include "platform/core/UniqueFd.h"

#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvo::video {
namespace {

const QByteArray kCrlf = "\r\n";

// Names, file names and types go into a header line between quotes: a quote,
// CR or LF in them would end the value or the line and let a caller's text
// become a header or a part of its own.
QByteArray headerSafe(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return bytes;
}

QByteArray dispositionLine(const QString& name, const std::optional<QString>& fileName) {
    QByteArray line = "Content-Disposition: form-data; name=\"" + headerSafe(name) + "\"";
    if (fileName) {
        line += "; filename=\"" + headerSafe(*fileName) + "\"";
    }
    return line + kCrlf;
}

plat::UrlError fileChanged() {
    return plat::UrlError{plat::UrlError::requestBodyStreamExhausted,
                          QStringLiteral("A file changed while it was being uploaded.")};
}

// Produces the planned segments in order. File content is read in pieces of at
// most kFileReadSize, each byte once; a file whose size differs from the
// planned one aborts the body instead of sending something short or long.
class MultipartBodySource final : public plat::HttpBodySource {
public:
    explicit MultipartBodySource(std::vector<MultipartForm::Segment> segments) : segments_(std::move(segments)) {}
    Chunk read(char* buffer, std::size_t capacity) override {
        while (index_ < segments_.size()) {
            const MultipartForm::Segment& segment = segments_[index_];
            if (!segment.file) {
                const auto remaining = static_cast<std::size_t>(segment.bytes.size()) - offset_;
                if (remaining == 0) {
                    advance();
                    continue;
                }
                const std::size_t count = std::min(capacity, remaining);
                std::memcpy(buffer, segment.bytes.constData() + offset_, count);
                offset_ += count;
                return Chunk{count, std::nullopt};
            }
            if (auto error = readFile(segment, buffer, capacity)) {
                return *error;
            }
        }
        return Chunk{0, std::nullopt};
    }

private:
    // Answers a chunk to hand out, or nothing when the segment is finished.
    std::optional<Chunk> readFile(const MultipartForm::Segment& segment, char* buffer, std::size_t capacity) {
        if (!fd_.isValid()) {
            fd_.reset(::open(QFile::encodeName(*segment.file).constData(), O_RDONLY | O_CLOEXEC));
            if (!fd_.isValid()) {
                return Chunk{0, plat::UrlError::fromFileErrno(errno)};
            }
            if (!hasPlannedSize(segment)) {
                return Chunk{0, fileChanged()};
            }
        }
        const auto remaining = static_cast<std::size_t>(segment.fileSize) - offset_;
        if (remaining == 0) {
            // Every planned byte was read; a file that grew meanwhile is as wrong as one that shrank.
            const bool unchanged = hasPlannedSize(segment);
            fd_.reset();
            if (!unchanged) {
                return Chunk{0, fileChanged()};
            }
            advance();
            return std::nullopt;
        }
        const std::size_t want = std::min({capacity, remaining, MultipartForm::kFileReadSize});
        ssize_t count = 0;
        do {
            count = ::read(fd_.get(), buffer, want);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            return Chunk{0, plat::UrlError::fromFileErrno(errno)};
        }
        if (count == 0) {
            return Chunk{0, fileChanged()};
        }
        offset_ += static_cast<std::size_t>(count);
        return Chunk{static_cast<std::size_t>(count), std::nullopt};
    }

    bool hasPlannedSize(const MultipartForm::Segment& segment) const {
        struct stat status {};
        return ::fstat(fd_.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == segment.fileSize;
    }

    void advance() {
        ++index_;
        offset_ = 0;
    }

    std::vector<MultipartForm::Segment> segments_;
    std::size_t index_ = 0;
    std::size_t offset_ = 0;
    plat::UniqueFd fd_;
};

std::int64_t totalLength(const std::vector<MultipartForm::Segment>& segments) {
    std::int64_t length = 0;
    for (const MultipartForm::Segment& segment : segments) {
        length += segment.file ? segment.fileSize : segment.bytes.size();
    }
    return length;
}

plat::Result<std::int64_t> regularFileSize(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return plat::UrlError::fromFileErrno(errno);
    }
    if (!S_ISREG(status.st_mode)) {
        // A device or a pipe has no size to announce and might never end.
        return plat::UrlError::withCode(plat::UrlError::fileIsDirectory);
    }
    return static_cast<std::int64_t>(status.st_size);
}

}  // namespace

MultipartBuilder& MultipartBuilder::add(MultipartPart part) {
    parts_.push_back(std::move(part));
    return *this;
}

QString makeBoundary() { return QUuid::createUuid().toString(QUuid::Id128).toUpper(); }

MultipartForm::MultipartForm(QString boundary, const std::function<void(MultipartBuilder&)>& declare)
    : boundary_(std::move(boundary)) {
    MultipartBuilder builder;
    declare(builder);
    parts_ = std::move(builder).build();
}

MultipartForm::MultipartForm(QString boundary, std::vector<MultipartPart> parts)
    : boundary_(std::move(boundary)), parts_(std::move(parts)) {}

QString MultipartForm::contentType() const { return QStringLiteral("multipart/form-data; boundary=") + boundary_; }

QByteArray MultipartForm::headerBytes(const MultipartPart& part) const {
    QByteArray header = "--" + boundary_.toUtf8() + kCrlf;
    std::visit(
        [&](const auto& field) {
            using Field = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, FormField>) {
                header += dispositionLine(field.name, std::nullopt);
            } else if constexpr (std::is_same_v<Field, FileField>) {
                header +=
                    dispositionLine(field.name, field.fileName.value_or(QFileInfo(field.url.toLocalFile()).fileName()));
                header +=
                    "Content-Type: " + headerSafe(field.mimeType.value_or(QStringLiteral("application/octet-stream"))) +
                    kCrlf;
            } else {
                header += dispositionLine(field.name, field.fileName);
                header += "Content-Type: " + headerSafe(field.mimeType) + kCrlf;
            }
        },
        part);
    return header + kCrlf;
}

plat::Result<std::vector<MultipartForm::Segment>> MultipartForm::plan() const {
    std::vector<Segment> segments;
    QByteArray pending;
    for (const MultipartPart& part : parts_) {
        pending += headerBytes(part);
        if (const auto* field = std::get_if<FormField>(&part)) {
            pending += field->value.toUtf8();
        } else if (const auto* data = std::get_if<DataField>(&part)) {
            pending += data->data;
        } else {
            const QString path = std::get<FileField>(part).url.toLocalFile();
            auto size = regularFileSize(path);
            if (!size) {
                return size.error();
            }
            segments.push_back(Segment{std::exchange(pending, {}), std::nullopt, 0});
            segments.push_back(Segment{{}, path, size.value()});
        }
        pending += kCrlf;
    }
    pending += "--" + boundary_.toUtf8() + "--" + kCrlf;
    segments.push_back(Segment{pending, std::nullopt, 0});
    return segments;
}

plat::Result<std::int64_t> MultipartForm::contentLength() const {
    auto segments = plan();
    if (!segments) {
        return segments.error();
    }
    return totalLength(segments.value());
}

plat::Result<plat::HttpRequest> MultipartForm::makeURLRequest(const QByteArray& method, const QUrl& url) const {
    auto segments = plan();
    if (!segments) {
        return segments.error();
    }
    const std::int64_t length = totalLength(segments.value());
    plat::HttpRequest request;
    request.url = url;
    request.timeoutInterval = 60.0;
    request.method = method;
    request.headers.set("Content-Type", contentType().toUtf8());
    request.headers.set("Content-Length", QByteArray::number(length));
    request.bodyLength = length;
    request.body = makeBodyStream(std::move(segments).value());
    return request;
}

std::shared_ptr<plat::HttpBodySource> MultipartForm::makeBodyStream(std::vector<Segment> segments) {
    return std::make_shared<MultipartBodySource>(std::move(segments));
}

}  // namespace tarvo::video
