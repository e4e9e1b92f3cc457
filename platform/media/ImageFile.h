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
// - what decoding will take is worked out from the header alone (PNG's IHDR; JPEG's frame header
//   and its first scan's header, looked for in the first kMaxJpegHeaderSearchBytes) before anything
//   large is read: an image of more than kMaxImagePixels, or whose decoding would hold more than
//   kMaxDecodeBytes, is never decoded;
// - the decoder reads the header from the very bytes that were checked, and a PNG's chunks are
//   checked as they pass to it: none may claim more bytes than the file has, its ancillary chunks
//   together at most kMaxPngAncillaryBytes, and its text chunks are never read (but for one short
//   uncompressed record of our own, kPngWholeSizeKey, which is never decoded). So a file that
//   changes while it is read still cannot make a decode take more;
// - decodes running at once in a process hold at most kMaxDecodeBytes together: one that would
//   take more waits for the others to end.

// Files larger than this are not read: above any real screen capture (an 8K screen is 127 MiB
// even uncompressed), and it bounds the time spent reading one file.
inline constexpr qint64 kMaxImageFileBytes = 256LL * 1024 * 1024;
// The most one decode may hold: the picture (4 bytes a pixel, 8 for 16-bit PNG), and for a JPEG
// whose scans each carry a part of the image (progressive, or one component a scan) the
// coefficients of the whole image, 2 bytes a sample until its last scan. A capture of the largest
// screens fits: an 8K still takes 127 MiB, progressive with colour at half resolution 222 MiB.
inline constexpr qint64 kMaxDecodeBytes = 256LL * 1024 * 1024;
// Images with more pixels than this are not decoded: 8192 x 8192, room for two 8K screens side by
// side (15360 x 4320); at 4 bytes a pixel that is the decode limit.
inline constexpr qint64 kMaxImagePixels = kMaxDecodeBytes / 4;
// How far into a JPEG file its frame header (which holds the pixel size) is looked for. The
// segments before it are metadata: EXIF of at most 64 KiB each, colour profiles rarely above
// 1 MiB; a frame header further on belongs to no capture.
inline constexpr qint64 kMaxJpegHeaderSearchBytes = 16LL * 1024 * 1024;
// A PNG's ancillary chunks other than text, together (libpng keeps them whole in memory): a
// capture's resolution, colour profile and EXIF take a few KiB, the largest display profiles
// well under 1 MiB.
inline constexpr qint64 kMaxPngAncillaryBytes = 4LL * 1024 * 1024;

enum class ImageType { png, jpeg };

// What an image file's header says.
struct ImageHeader {
    ImageType type = ImageType::png;
    QSize size;
    // The most a decoded pixel takes: 8 bytes for a PNG of 16 bits a sample, else 4.
    int bytesPerPixel = 4;
    // What a JPEG decoder holds besides the picture when the scans each carry a part of the image
    // (progressive, or a first scan without every component): the coefficients of the whole image.
    // 0 for one decoded row by row.
    qint64 coefficientBytes = 0;
    qint64 pixels() const { return qint64(size.width()) * size.height(); }
    // The most decoding the whole image holds at once.
    qint64 decodeBytes() const { return pixels() * bytesPerPixel + coefficientBytes; }
    bool operator==(const ImageHeader&) const = default;
};

// Reads the header from the device's current position: a PNG's IHDR, or a JPEG's frame header and
// then its first scan's header, found by walking the segments (skipped, never kept). A JPEG of
// several components whose first scan is not found counts as decoded scan after scan. None for
// anything else, a truncated header or a zero size.
std::optional<ImageHeader> readImageHeader(QIODevice& device);

// Why an image of this header is not decoded (too many pixels, or more memory than a decode may
// hold); none when it may be.
std::optional<QString> decodeRefusal(const ImageHeader& header);

// "image/png" or "image/jpeg"; Qt's format name "png" or "jpeg".
QString imageMimeType(ImageType type);
const char* imageFormatName(ImageType type);

struct DecodeOptions {
    // Applies an orientation the file records (JPEG's EXIF).
    bool autoTransform = false;
    // Scaled down to fit within this many pixels (upright, the aspect ratio kept, never enlarged);
    // empty: the image's own size. A JPEG is scaled while it is decoded, so a large one never
    // takes its whole size in memory.
    QSize maxSize;
};

// Decodes the image from the device's start (a device that can seek) as the type its header
// named, by the rules above; null when it does not decode or is refused (with the reason in
// `error` when given).
QImage decodeImage(QIODevice& device, ImageType type, const DecodeOptions& options = {}, QString* error = nullptr);

// An image file opened for reading, with its checked size and header.
struct OpenedImageFile {
    UniqueFd descriptor;
    qint64 bytes = 0;
    ImageHeader header;
};
// Checks an opened descriptor: a regular file of at most kMaxImageFileBytes whose header names a
// PNG or JPEG image. None otherwise (with the reason in `error` when given).
std::optional<OpenedImageFile> checkImageFile(UniqueFd descriptor, QString* error = nullptr);

// A PNG written here as a smaller copy of a larger picture (a movie's frame) records the whole
// picture's size in points under this text key, as "<width>x<height>" in decimal: the copy's
// pixels then say how sharp it is, not how large. Only a loader asked to (WholeSize::recorded)
// takes it, and only when it makes sense for the file's pixels (isRecordedWholeSize); otherwise
// the file reads as any other.
inline constexpr char kPngWholeSizeKey[] = "WholeSizeInPoints";
// The largest side, in points, a recorded whole size may have: the widest a movie's track header
// can declare (MP4 and QuickTime keep a side in 16 bits).
inline constexpr int kMaxRecordedWholeSide = 65535;

// Whether `whole` may be recorded as the size in points of a picture whose copy has `pixels`
// (upright): each side from 1 to kMaxRecordedWholeSide and no smaller than the copy's, and the
// copy the whole scaled by one factor, each side rounded to within a pixel.
bool isRecordedWholeSize(QSize whole, QSize pixels);
// Records on the image, for the PNG written from it, that it is a copy of a picture of `whole`
// points; records nothing when isRecordedWholeSize says it may not be.
void recordWholeSize(QImage& image, QSize whole);

// Whether a load takes a PNG's recorded whole size (kPngWholeSizeKey): only for files this
// program wrote. Any other file reads by its pixels and resolution alone.
enum class WholeSize { ignored, recorded };

// Loads the image at path by the rules above: opened without blocking, a regular file within the
// size limit, a PNG or JPEG within the pixel and decode limits. The image is upright (a recorded
// orientation applied) and carries its size in points as its device pixel ratio: a file that
// records 144 dpi or more is a high-resolution capture drawn at 72 dpi a point, any other is a
// pixel a point. Null on any failure (with the reason in `error` when given). Blocking: call it
// off the main thread.
QImage loadImageFile(const QString& path, QString* error = nullptr);
// The same, scaled down to fit within maxSize pixels (the aspect ratio kept, never enlarged) for a
// view that shows it small. It keeps its size in points: its device pixel ratio shrinks with it.
// With WholeSize::recorded, a PNG's sensible recorded whole size is its size in points, whatever
// its resolution says.
QImage loadImageFile(const QString& path, QSize maxSize, QString* error = nullptr);
QImage loadImageFile(const QString& path, QSize maxSize, WholeSize wholeSize, QString* error = nullptr);

}  // namespace plat
