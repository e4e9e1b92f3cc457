#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::mcp {

// Turns a captured image file into the bytes of an MCP image item.
class ImageEncoder {
public:
    virtual ~ImageEncoder() = default;
    // Takes a new file; afterwards data() holds its bytes when it was accepted.
    virtual void setPath(const QString& path) = 0;
    // Re-encodes as JPEG at falling quality when the bytes are not below maxBytes.
    virtual void compress(qint64 maxBytes) = 0;
    virtual const std::optional<QByteArray>& data() const = 0;
    virtual const QString& mimeType() const = 0;
};

// Reads only PNG and JPEG files that lie inside the still-capture application's
// Captures folders (the file is opened beneath the folder, so a path swapped
// for a link after the check still cannot leave it), never scales, and logs
// every step as "TarvoMCP: ..." to the log and standard error.
class Base64Encoder : public ImageEncoder {
public:
    // Files larger than this are not read at all.
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
    // Images with more pixels than this are not decoded.
    static constexpr qint64 kMaxPixels = 256LL * 1024 * 1024;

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
    // The content decides, never the file name.
    static std::optional<ImageType> supportedImageType(const QByteArray& bytes);

private:
    std::optional<QString> filePath_;
    std::optional<QByteArray> data_;
    QString mimeType_ = QStringLiteral("image/png");
};

}  // namespace tarvo::mcp
