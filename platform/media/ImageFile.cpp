#include "platform/media/ImageFile.h"

#include "platform/core/FileAccess.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>

#include <cmath>
#include <mutex>

namespace plat {

namespace {

// Decoding stops before an image larger than the pixel limit at 4 bytes a pixel is allocated;
// the reader's limit is in MiB.
constexpr int kDecodeAllocationLimitMiB = int(kMaxImagePixels * 4 / (1024 * 1024));

// Files record their resolution in dots per metre; a point is 1/72 inch.
constexpr double kMetresPerInch = 0.0254;
constexpr double kPointsPerInch = 72;
// A file of this resolution or more is a capture of a high-resolution screen (two pixels a point).
constexpr double kHighResolutionDpi = 144;

QString& sink(QString* error) {
    static thread_local QString ignored;
    return error ? *error : ignored;
}

std::optional<quint32> readBigEndian(QIODevice& device, int byteCount) {
    const QByteArray bytes = device.read(byteCount);
    if (bytes.size() != byteCount) {
        return std::nullopt;
    }
    quint32 value = 0;
    for (const char byte : bytes) {
        value = (value << 8) | static_cast<quint8>(byte);
    }
    return value;
}

std::optional<ImageHeader> readPngHeader(QIODevice& device) {
    // The signature is followed by the IHDR chunk: length 13, type, width, height.
    const auto length = readBigEndian(device, 4);
    if (!length || *length != 13 || device.read(4) != "IHDR") {
        return std::nullopt;
    }
    const auto width = readBigEndian(device, 4);
    const auto height = readBigEndian(device, 4);
    // Dimensions are 1 to 2^31 - 1.
    if (!width || !height || *width == 0 || *height == 0 || *width > INT32_MAX || *height > INT32_MAX) {
        return std::nullopt;
    }
    return ImageHeader{ImageType::png, QSize(int(*width), int(*height))};
}

// A start-of-frame marker: SOF0 to SOF15 except DHT (C4), JPG (C8) and DAC (CC).
bool isStartOfFrame(quint8 marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<ImageHeader> readJpegHeader(QIODevice& device, qint64 start) {
    for (;;) {
        if (device.pos() - start > kMaxJpegHeaderSearchBytes) {
            return std::nullopt;
        }
        char byte = 0;
        if (!device.getChar(&byte) || quint8(byte) != 0xFF) {
            return std::nullopt;
        }
        // Any number of 0xFF fill bytes may come before the marker itself.
        do {
            if (!device.getChar(&byte)) {
                return std::nullopt;
            }
        } while (quint8(byte) == 0xFF);
        const quint8 marker = quint8(byte);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // markers without a segment
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
            return std::nullopt;  // a second start, the end, or a scan before any frame header
        }
        const auto length = readBigEndian(device, 2);
        if (!length || *length < 2) {
            return std::nullopt;
        }
        if (isStartOfFrame(marker)) {
            // Length, then precision (1 byte), height and width (2 bytes each).
            const auto precision = readBigEndian(device, 1);
            const auto height = readBigEndian(device, 2);
            const auto width = readBigEndian(device, 2);
            if (*length < 8 || !precision || !height || !width || *height == 0 || *width == 0) {
                return std::nullopt;
            }
            return ImageHeader{ImageType::jpeg, QSize(int(*width), int(*height))};
        }
        if (device.skip(*length - 2) != qint64(*length - 2)) {
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<ImageHeader> readImageHeader(QIODevice& device) {
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    static const QByteArray jpeg("\xff\xd8", 2);
    const qint64 start = device.pos();
    const QByteArray signature = device.peek(png.size());
    if (signature.startsWith(png)) {
        device.skip(png.size());
        return readPngHeader(device);
    }
    if (signature.startsWith(jpeg)) {
        device.skip(jpeg.size());
        return readJpegHeader(device, start);
    }
    return std::nullopt;
}

QString imageMimeType(ImageType type) {
    return type == ImageType::png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
}

const char* imageFormatName(ImageType type) { return type == ImageType::png ? "png" : "jpeg"; }

QImage decodeImage(QIODevice& device, ImageType type, bool autoTransform) {
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kDecodeAllocationLimitMiB); });
    if (!device.seek(0)) {
        return {};
    }
    QImageReader reader(&device, imageFormatName(type));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(autoTransform);
    return reader.read();
}

std::optional<OpenedImageFile> checkImageFile(UniqueFd descriptor, QString* error) {
    const std::optional<qint64> size = regularFileSize(descriptor);
    if (!size) {
        sink(error) = QStringLiteral("Not a regular file");
        return std::nullopt;
    }
    if (*size > kMaxImageFileBytes) {
        sink(error) =
            QStringLiteral("File of %1 bytes is over the limit of %2 bytes").arg(*size).arg(kMaxImageFileBytes);
        return std::nullopt;
    }
    std::optional<ImageHeader> header;
    QFile file;
    if (file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        header = readImageHeader(file);
    }
    if (!header) {
        sink(error) = QStringLiteral("Not a PNG or JPEG image");
        return std::nullopt;
    }
    return OpenedImageFile{std::move(descriptor), *size, *header};
}

QImage loadImageFile(const QString& path, QString* error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor.isValid()) {
        sink(error) = QStringLiteral("Cannot open the file");
        return {};
    }
    std::optional<OpenedImageFile> opened = checkImageFile(std::move(descriptor), error);
    if (!opened) {
        return {};
    }
    if (opened->header.pixels() > kMaxImagePixels) {
        sink(error) = QStringLiteral("Image of %1 x %2 pixels is over the limit of %3 pixels")
                          .arg(opened->header.size.width())
                          .arg(opened->header.size.height())
                          .arg(kMaxImagePixels);
        return {};
    }
    QFile file;
    QImage image;
    if (file.open(opened->descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        image = decodeImage(file, opened->header.type, true);
    }
    if (image.isNull()) {
        sink(error) = QStringLiteral("The image does not decode");
        return {};
    }
    // Whole dots per inch: files store dots per metre, rounded.
    const double dpi = std::round(image.dotsPerMeterX() * kMetresPerInch);
    if (dpi >= kHighResolutionDpi) {
        image.setDevicePixelRatio(dpi / kPointsPerInch);
    }
    return image;
}

}  // namespace plat
