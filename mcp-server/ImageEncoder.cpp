#include "mcp-server/ImageEncoder.h"

#include "platform/core/FileAccess.h"
#include "platform/core/Logger.h"
#include "shared/StillCaptureContract.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace tarvo::mcp {

namespace {

// Decoding stops before an image larger than the pixel limit at 4 bytes a pixel is allocated;
// the reader's limit is in MiB.
constexpr int kDecodeAllocationLimitMiB = int(Base64Encoder::kMaxPixels * 4 / (1024 * 1024));

void log(const QString& text) {
    const QString line = QStringLiteral("TarvoMCP: ") + text;
    plat::Logger::forCategory(QStringLiteral("Base64Encoder")).notice(line);
    // The logger writes to standard error itself only when there is no journal.
    static const bool journal = QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
    if (journal) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
}

QString resolvedPath(const QString& path) {
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(path.toStdString()), error);
    return error ? QString() : QString::fromStdString(resolved.string());
}

const char* formatName(Base64Encoder::ImageType type) { return type == Base64Encoder::ImageType::png ? "png" : "jpeg"; }

QString mimeTypeOf(Base64Encoder::ImageType type) {
    return type == Base64Encoder::ImageType::png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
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

std::optional<Base64Encoder::ImageHeader> readPngHeader(QIODevice& device) {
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
    return Base64Encoder::ImageHeader{Base64Encoder::ImageType::png, QSize(int(*width), int(*height))};
}

// A start-of-frame marker: SOF0 to SOF15 except DHT (C4), JPG (C8) and DAC (CC).
bool isStartOfFrame(quint8 marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<Base64Encoder::ImageHeader> readJpegHeader(QIODevice& device, qint64 start) {
    for (;;) {
        if (device.pos() - start > Base64Encoder::kMaxJpegHeaderSearchBytes) {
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
            return Base64Encoder::ImageHeader{Base64Encoder::ImageType::jpeg, QSize(int(*width), int(*height))};
        }
        if (device.skip(*length - 2) != qint64(*length - 2)) {
            return std::nullopt;
        }
    }
}

// Decodes the whole image from the device's start, as the type its header named.
QImage decode(QIODevice& device, Base64Encoder::ImageType type) {
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kDecodeAllocationLimitMiB); });
    if (!device.seek(0)) {
        return {};
    }
    QImageReader reader(&device, formatName(type));
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

}  // namespace

Base64Encoder::Base64Encoder() = default;

QStringList Base64Encoder::capturesDirectories() {
    return {resolvedPath(tarvo::stillCaptureCapturesDirectory(false)),
            resolvedPath(tarvo::stillCaptureCapturesDirectory(true))};
}

bool Base64Encoder::isInsideCapturesDirectory(const QString& path) {
    for (const QString& folder : capturesDirectories()) {
        if (!folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'))) {
            return true;
        }
    }
    return false;
}

std::optional<Base64Encoder::ImageHeader> Base64Encoder::readHeader(QIODevice& device) {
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

void Base64Encoder::setPath(const QString& path) {
    filePath_ = path;
    data_.reset();
    source_.reset();
    log(QStringLiteral("Path set: ") + path);

    const QString resolved = resolvedPath(path);
    const auto folders = capturesDirectories();
    const auto folder = std::find_if(folders.begin(), folders.end(), [&](const QString& candidate) {
        return !candidate.isEmpty() && !resolved.isEmpty() && resolved.startsWith(candidate + QLatin1Char('/'));
    });
    if (folder == folders.end()) {
        log(QStringLiteral("Rejected file outside captures directory"));
        return;
    }
    // The path was resolved, so a link met on the way beneath the folder was put there since.
    plat::OpenedBeneath opened = plat::openFileBeneath(plat::openFolder(*folder), resolved.mid(folder->size() + 1));
    if (opened.failure == plat::BeneathFailure::leavesFolder) {
        log(QStringLiteral("Rejected file outside captures directory"));
        return;
    }
    const std::optional<qint64> size = plat::regularFileSize(opened.descriptor);
    if (size && *size > kMaxFileBytes) {
        log(QStringLiteral("File of %1 bytes is over the limit of %2 bytes").arg(*size).arg(kMaxFileBytes));
    }
    std::optional<ImageHeader> header;
    if (size && *size <= kMaxFileBytes) {
        QFile file;
        if (file.open(opened.descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            header = readHeader(file);
        }
    }
    if (!header) {
        log(QStringLiteral("Rejected unsupported file type"));
        return;
    }
    source_ = std::move(opened.descriptor);
    sourceBytes_ = *size;
    sourceHeader_ = *header;
}

void Base64Encoder::compress(qint64 maxBytes) {
    // The file taken serves this one call; a second call keeps what the first decided.
    const plat::UniqueFd source = std::move(source_);
    if (!source.isValid()) {
        if (!data_) {
            log(QStringLiteral("Failed to read file"));
        }
        return;
    }
    const ImageHeader& header = sourceHeader_;
    if (header.pixels() > kMaxPixels) {
        log(QStringLiteral("Image of %1 x %2 pixels is over the limit of %3 pixels")
                .arg(header.size.width())
                .arg(header.size.height())
                .arg(kMaxPixels));
        log(QStringLiteral("Failed to read file"));
        return;
    }

    if (sourceBytes_ < maxBytes) {
        // Small enough to go out as they are: these very bytes are decoded, so what is sent is
        // what was found to be an image, even if the file changes meanwhile.
        std::optional<QByteArray> bytes = plat::readRegularFile(source, maxBytes - 1);
        std::optional<ImageHeader> bytesHeader;
        QImage image;
        if (bytes) {
            QBuffer buffer(&*bytes);
            buffer.open(QIODevice::ReadOnly);
            bytesHeader = readHeader(buffer);
            if (bytesHeader && bytesHeader->type == header.type && bytesHeader->pixels() <= kMaxPixels) {
                image = decode(buffer, header.type);
            }
        }
        if (image.isNull()) {
            log(QStringLiteral("Failed to read file"));
            return;
        }
        data_ = std::move(bytes);
        mimeType_ = mimeTypeOf(header.type);
        log(QStringLiteral("data loaded: Optional(%1 bytes)").arg(data_->size()));
        return;
    }

    // Re-encoded anyway: decoded straight from the file, whose bytes are never held.
    QFile file;
    QImage image;
    if (file.open(source.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        image = decode(file, header.type);
    }
    if (image.isNull()) {
        log(QStringLiteral("Failed to read file"));
        return;
    }
    log(QStringLiteral("data loaded: Optional(%1 bytes)").arg(sourceBytes_));

    // The factor falls by 0.1 in binary floating point: 0.9 down to 0.1 (after
    // eight steps it lies just above 0.1), so nine encodings at most.
    QByteArray jpeg;
    double factor = 0.9;
    for (;;) {
        jpeg.clear();
        QBuffer output(&jpeg);
        output.open(QIODevice::WriteOnly);
        QImageWriter writer(&output, "jpeg");
        writer.setQuality(qRound(factor * 100));
        if (!writer.write(image)) {
            jpeg.clear();
        }
        factor -= 0.1;
        if (jpeg.isEmpty() || factor < 0.1 || jpeg.size() <= maxBytes) {
            break;
        }
    }
    // An encoding that produced nothing leaves no bytes to send.
    if (!jpeg.isEmpty()) {
        data_ = std::move(jpeg);
    }
    mimeType_ = QStringLiteral("image/jpeg");
}

}  // namespace tarvo::mcp
