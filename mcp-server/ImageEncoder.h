#pragma once

#include "platform/core/UniqueFd.h"
#include "platform/media/ImageFile.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class QIODevice;

namespace tarvo::mcp {

// Turns a captured image file into the bytes of an MCP image item.
class ImageEncoder {
public:
    virtual ~ImageEncoder() = default;
    // Takes a new file and drops the previous image's bytes.
    virtual void setPath(const QString& path) = 0;
    // Decides the bytes of the file taken: its own bytes when they are below maxBytes and decode
    // as an image, a JPEG re-encoding at falling quality when they are not below maxBytes, and
    // nothing when they do not form an image.
    virtual void compress(qint64 maxBytes) = 0;
    virtual const std::optional<QByteArray>& data() const = 0;
    virtual const QString& mimeType() const = 0;
};

// Reads only PNG and JPEG files that lie inside the still-capture application's Captures
// folders (the file is opened beneath the folder, so a path swapped for a link after the check
// still cannot leave it), never scales, and logs every step as "TarvoMCP: ..." to the log and
// standard error.
//
// Memory stays bounded while it decides: setPath reads only the file's header (type and pixel
// size, a few bytes for PNG, the segments up to the first scan for JPEG); compress decodes only
// images within the pixel and decode limits, by the shared image rules, reads a file's own bytes
// into memory only when they are small enough to be sent as they are, and decodes larger files
// straight from the file.
class Base64Encoder : public ImageEncoder {
public:
    // The shared limits of image files named by other programs (platform/media/ImageFile.h).
    static constexpr qint64 kMaxFileBytes = plat::kMaxImageFileBytes;
    static constexpr qint64 kMaxPixels = plat::kMaxImagePixels;
    static constexpr qint64 kMaxJpegHeaderSearchBytes = plat::kMaxJpegHeaderSearchBytes;

    Base64Encoder();

    void setPath(const QString& path) override;
    void compress(qint64 maxBytes) override;
    const std::optional<QByteArray>& data() const override { return data_; }
    const QString& mimeType() const override { return mimeType_; }
    const std::optional<QString>& filePath() const { return filePath_; }

    // The Captures folders of the personal edition, release then development,
    // with symbolic links resolved; worked out afresh for every call.
    static QStringList capturesDirectories();
    // Where a clean absolute path (no ".", "..", empty piece or trailing slash) lies strictly
    // below one of the folders, named as the still-capture application names it or as its links
    // resolve: the folder and the path beneath it. Links beneath the folder are not resolved.
    static std::optional<std::pair<QString, QString>> placeInCapturesDirectory(const QString& path);

    using ImageType = plat::ImageType;
    using ImageHeader = plat::ImageHeader;
    static std::optional<ImageHeader> readHeader(QIODevice& device) { return plat::readImageHeader(device); }

private:
    std::optional<QString> filePath_;
    std::optional<QByteArray> data_;
    QString mimeType_ = QStringLiteral("image/png");
    // The file setPath accepted, kept open for compress, and what its header says.
    plat::UniqueFd source_;
    qint64 sourceBytes_ = 0;
    ImageHeader sourceHeader_;
};

}  // namespace tarvo::mcp
