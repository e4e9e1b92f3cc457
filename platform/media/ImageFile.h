#pragma once

#include "platform/core/UniqueFd.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class QIODevice;

namespace plat {

// Image files that another program named. The rules every reader of them keeps:
// - only a regular file is read (a FIFO or a device is never opened in a way that could block or
//   act on it), and only up to kMaxImageFileBytes;
// - only PNG and JPEG, told by content, never by name;
// - the pixel size comes from the header alone (PNG's IHDR, JPEG's frame header looked for in
//   the first kMaxJpegHeaderSearchBytes) before anything large is read, and an image of more than
//   kMaxImagePixels is never decoded; decoding allocates at most what that many pixels take.

// Files larger than this are not read: above any real screen capture (an 8K screen is 127 MiB
// even uncompressed), and it bounds the time spent reading one file.
inline constexpr qint64 kMaxImageFileBytes = 256LL * 1024 * 1024;
// Images with more pixels than this are not decoded: 16384 x 16384, room for several 8K screens
// side by side; decoded at 4 bytes a pixel that is 1 GiB, the most one image may take.
inline constexpr qint64 kMaxImagePixels = 256LL * 1024 * 1024;
// How far into a JPEG file its frame header (which holds the pixel size) is looked for. The
// segments before it are metadata: EXIF of at most 64 KiB each, colour profiles rarely above
// 1 MiB; a frame header further on belongs to no capture.
inline constexpr qint64 kMaxJpegHeaderSearchBytes = 16LL * 1024 * 1024;

enum class ImageType { png, jpeg };

// What an image file's header says.
struct ImageHeader {
    ImageType type = ImageType::png;
    QSize size;
    qint64 pixels() const { return qint64(size.width()) * size.height(); }
    bool operator==(const ImageHeader&) const = default;
};

// Reads the header from the device's current position: a PNG's IHDR, or a JPEG's frame header
// found by walking the segments before it (skipped, never kept). None for anything else, a
// truncated header or a zero size.
std::optional<ImageHeader> readImageHeader(QIODevice& device);

// "image/png" or "image/jpeg"; Qt's format name "png" or "jpeg".
QString imageMimeType(ImageType type);
const char* imageFormatName(ImageType type);

// Decodes the whole image from the device's start as the type its header named, within the
// allocation limit; null when it does not decode. With autoTransform, an orientation the file
// records (JPEG's EXIF) is applied.
QImage decodeImage(QIODevice& device, ImageType type, bool autoTransform = false);

// An image file opened for reading, with its checked size and header.
struct OpenedImageFile {
    UniqueFd descriptor;
    qint64 bytes = 0;
    ImageHeader header;
};
// Checks an opened descriptor: a regular file of at most kMaxImageFileBytes whose header names a
// PNG or JPEG image. None otherwise (with the reason in `error` when given).
std::optional<OpenedImageFile> checkImageFile(UniqueFd descriptor, QString* error = nullptr);

// Loads the image at path by the rules above: opened without blocking, a regular file within the
// size limit, a PNG or JPEG within the pixel limit. The image is upright (a recorded orientation
// applied) and carries its size in points as its device pixel ratio: a file that records 144 dpi
// or more is a high-resolution capture drawn at 72 dpi a point, any other is a pixel a point.
// Null on any failure (with the reason in `error` when given). Blocking: call it off the main
// thread.
QImage loadImageFile(const QString& path, QString* error = nullptr);

}  // namespace plat
