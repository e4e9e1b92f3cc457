#pragma once

#include "platform/net/HttpTypes.h"
#include "platform/net/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tarvo::video {

// A text field.
struct FormField {
    FormField(QString name, QString value) : name(std::move(name)), value(std::move(value)) {}
    QString name;
    QString value;
};

// A file sent as it is on disk; never loaded into memory. Without a file name
// the body names it by the last component of its path, without a type it is
// "application/octet-stream".
struct FileField {
    FileField(QString name, QUrl url, std::optional<QString> fileName = std::nullopt,
              std::optional<QString> mimeType = std::nullopt)
        : name(std::move(name)), url(std::move(url)), fileName(std::move(fileName)), mimeType(std::move(mimeType)) {}
    QString name;
    QUrl url;  // a file URL
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
};

// Bytes held in memory; without a file name the part has no filename attribute.
struct DataField {
    DataField(QString name, QByteArray data, std::optional<QString> fileName, QString mimeType)
        : name(std::move(name)), data(std::move(data)), fileName(std::move(fileName)), mimeType(std::move(mimeType)) {}
    QString name;
    QByteArray data;
    std::optional<QString> fileName;
    QString mimeType;
};

// One part of a form: a field, a file or bytes, in that order of cases.
using MultipartPart = std::variant<FormField, FileField, DataField>;

// Collects the parts of a form in body order.
class MultipartBuilder {
public:
    MultipartBuilder& add(MultipartPart part);
    // Adds the part only when it is present.
    template <typename Field>
    MultipartBuilder& add(std::optional<Field> part) {
        if (part) {
            add(MultipartPart(std::move(*part)));
        }
        return *this;
    }
    std::vector<MultipartPart> build() && { return std::move(parts_); }

private:
    std::vector<MultipartPart> parts_;
};

// A new boundary: a random UUID's 32 upper-case hexadecimal digits.
QString makeBoundary();

// A multipart/form-data body: its exact length is known before anything is
// sent, and the body is produced while it is being sent, files read through
// plat::HttpFileBody, so memory stays flat whatever their size.
class MultipartForm {
public:
    MultipartForm(QString boundary, const std::function<void(MultipartBuilder&)>& declare);
    MultipartForm(QString boundary, std::vector<MultipartPart> parts);

    const QString& boundary() const { return boundary_; }
    const std::vector<MultipartPart>& parts() const { return parts_; }

    QString contentType() const;
    // The body's exact length, from file sizes alone; fails for a file part
    // whose file is missing, unreadable or not a regular file.
    plat::Result<std::int64_t> contentLength() const;
    // A request whose body is this form (Content-Type, Content-Length, the
    // platform's default time-out). Fails exactly when contentLength() fails.
    plat::Result<plat::HttpRequest> makeURLRequest(const QByteArray& method, const QUrl& url) const;
    plat::Result<plat::HttpRequest> makeURLRequest(const QUrl& url) const { return makeURLRequest("POST", url); }

    // The header bytes of a part, from its delimiter line to the empty line.
    QByteArray headerBytes(const MultipartPart& part) const;

    struct Segment {
        QByteArray bytes;             // in-memory bytes, or
        std::optional<QString> file;  // a file's content,
        std::int64_t fileSize = 0;    // which must be exactly this long
    };
    // The body as a sequence of byte and file segments, with file sizes taken now.
    plat::Result<std::vector<Segment>> plan() const;
    // A body source that produces exactly the planned bytes, or aborts.
    static std::shared_ptr<plat::HttpBodySource> makeBodyStream(std::vector<Segment> segments);

private:
    QString boundary_;
    std::vector<MultipartPart> parts_;
};

}  // namespace tarvo::video
