#pragma once

#include "platform/core/UniqueFd.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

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
// size, a few bytes for PNG, the segments before the frame header for JPEG); compress decodes
// only images within the pixel limit, reads a file's own bytes into memory only when they are
// small enough to be sent as they are, and decodes larger files straight from the file.
class Base64Encoder : public ImageEncoder {
public:
    // Files larger than this are not taken: above any real screen capture (an 8K screen is
    // 127 MiB even uncompressed), and it bounds the time spent reading one file.
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
    // Images with more pixels than this are not decoded: 16384 x 16384, room for several 8K
    // screens side by side; decoded at 4 bytes a pixel that is 1 GiB, the most one image may take.
    static constexpr qint64 kMaxPixels = 256LL * 1024 * 1024;
    // How far into a JPEG file its frame header (which holds the pixel size) is looked for. The
    // segments before it are metadata: EXIF of at most 64 KiB each, colour profiles rarely
    // above 1 MiB; a frame header further on belongs to no capture.
    static constexpr qint64 kMaxJpegHeaderSearchBytes = 16LL * 1024 * 1024;

    Base64Encoder();

    void setPath(const QString& path) override;
    void compress(qint64 maxBytes) override;
    const std::optional<QByteArray>& data() const override { return data_; }
    const QString& mimeType() const override { return mimeType_; }
    const std::optional<QString>& filePath() const { return filePath_; }

    // The Captures folders of the personal edition, release then development,
    // with symbolic links resolved; worked out afresh for every call.
    static QStringList capturesDirectories();
    // Whether the (resolved) path lies strictly below one of the folders.
    static bool isInsideCapturesDirectory(const QString& path);

    enum class ImageType { png, jpeg };
    // What an image file's header says. The content decides, never the file name.
    struct ImageHeader {
        ImageType type = ImageType::png;
        QSize size;
        qint64 pixels() const { return qint64(size.width()) * size.height(); }
        bool operator==(const ImageHeader&) const = default;
    };
    // Reads the header from the device's current position: a PNG's IHDR, or a JPEG's frame
    // header found by walking the segments before it (skipped, never kept). None for anything
    // else, a truncated header or a zero size.
    static std::optional<ImageHeader> readHeader(QIODevice& device);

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
