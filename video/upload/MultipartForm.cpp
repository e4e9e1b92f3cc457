/*
 * Turns a list of form parts into a multipart/form-data request whose length is known before the
 * first byte is read. plan() lays the body out as segments, gathering headers, text and in-memory
 * data into shared runs of bytes that are broken only around files. makeURLRequest() sums those
 * segments for the length and hands the same ones to a body source, so the declared length and the
 * streamed bytes come from one plan. File sizes are taken while planning, so a file has to keep
 * its size until it has been sent.
 */
#include "video/upload/MultipartForm.h"

#include "platform/net/HttpFileBody.h"

#include <QFileInfo>
#include <QUuid>

#include <memory>

namespace tarvo::video {
namespace {

const QByteArray kCrlf = "\r\n";

// Names, file names and types go into a header line between quotes: a quote,
// CR or LF in them would end the value or the line and let a caller's text
// become a header or a part of its own.
QByteArray headerSafe(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // None of the replacements contains a quote, CR or LF, so the order of the three does not
    // matter: a"b becomes a%22b.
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

// Produces the planned segments in order: bytes from memory, files through the
// platform's file body, which refuses a file whose size differs from the planned one.
class MultipartBodySource final : public plat::HttpBodySource {
public:
    explicit MultipartBodySource(const std::vector<MultipartForm::Segment>& segments) {
        for (const MultipartForm::Segment& segment : segments) {
            if (segment.file) {
                parts_.push_back(std::make_unique<plat::HttpFileBody>(*segment.file, segment.fileSize));
            } else {
                parts_.push_back(std::make_unique<plat::HttpBytesBody>(segment.bytes));
            }
        }
    }

    Chunk read(char* buffer, std::size_t capacity) override {
        // An empty chunk without an error means the current part has ended, so the loop goes on to
        // the next one. The caller therefore sees an empty chunk only after the last part. An
        // error is returned without advancing.
        while (index_ < parts_.size()) {
            const Chunk chunk = parts_[index_]->read(buffer, capacity);
            if (chunk.error || chunk.size > 0) {
                return chunk;
            }
            parts_[index_].reset();  // a finished file is closed before the next part is read
            ++index_;
        }
        return Chunk{0, std::nullopt};
    }

private:
    std::vector<std::unique_ptr<plat::HttpBodySource>> parts_;
    std::size_t index_ = 0;
};

std::int64_t totalLength(const std::vector<MultipartForm::Segment>& segments) {
    std::int64_t length = 0;
    for (const MultipartForm::Segment& segment : segments) {
        length += segment.file ? segment.fileSize : segment.bytes.size();
    }
    return length;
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
    // build() can only be called on an rvalue, since it moves the parts out and leaves the builder
    // empty.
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
            // The branch is picked at compile time because the three field types have different
            // members. The last else serves DataField, and a type added to the variant would land
            // there too.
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
    // This second CRLF is the empty line that separates the headers from the content.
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
            auto size = plat::HttpFileBody::regularFileSize(path);
            if (!size) {
                // The first unusable file ends the planning, so no partial plan gets out.
                return size.error();
            }
            // Everything gathered so far, ending with this file's header, must come before the
            // file. The exchange leaves pending empty for the bytes that follow it.
            segments.push_back(Segment{std::exchange(pending, {}), std::nullopt, 0});
            segments.push_back(Segment{{}, path, size.value()});
        }
        // The line break after the content belongs to the next delimiter, not to the part's value.
        pending += kCrlf;
    }
    // A form with one file gives three segments: its header, the file, and the CRLF with this
    // closing delimiter. A form without parts is the closing delimiter alone.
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
    // Taken before the segments are moved into the body below.
    const std::int64_t length = totalLength(segments.value());
    plat::HttpRequest request;
    request.url = url;
    request.timeoutInterval = plat::HttpRequest::kDefaultTimeoutIntervalSeconds;
    request.method = method;
    request.headers.set("Content-Type", contentType().toUtf8());
    request.headers.set("Content-Length", QByteArray::number(length));
    request.bodyLength = length;
    request.body = makeBodyStream(std::move(segments).value());
    return request;
}

std::shared_ptr<plat::HttpBodySource> MultipartForm::makeBodyStream(std::vector<Segment> segments) {
    return std::make_shared<MultipartBodySource>(segments);
}

}  // namespace tarvo::video
