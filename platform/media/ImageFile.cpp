#include "platform/media/ImageFile.h"

#include "platform/core/FileAccess.h"

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace plat {

namespace {

// Qt's own check of the picture it allocates, in MiB: the decode limit.
constexpr int kDecodeAllocationLimitMiB = int(kMaxDecodeBytes / (1024 * 1024));

// Files record their resolution in dots per metre; a point is 1/72 inch.
constexpr double kMetresPerInch = 0.0254;
constexpr double kPointsPerInch = 72;
// A file of this resolution or more is a capture of a high-resolution screen (two pixels a point).
constexpr double kHighResolutionDpi = 144;

// A PNG: its signature, then IHDR (length, type, 13 bytes of data, CRC) before any other chunk.
constexpr qint64 kPngSignatureBytes = 8;
constexpr qint64 kPngChunkHeaderBytes = 8;  // length and type
constexpr qint64 kPngChunkCrcBytes = 4;
constexpr quint32 kPngIhdrBytes = 13;
constexpr quint32 kPngLargestChunk = 0x7FFFFFFF;  // lengths are below 2^31
// A JPEG block holds 8 x 8 coefficients of 2 bytes; sampling factors go from 1 to 4.
constexpr qint64 kJpegBlockSide = 8;
constexpr qint64 kJpegBlockBytes = 64 * 2;
constexpr quint32 kJpegLargestSamplingFactor = 4;
// The one text chunk read: a recorded whole size, its key, the key's NUL and two sides of at most
// five digits (kMaxRecordedWholeSide) with an "x" between. Longer text chunks are skipped unread.
constexpr qint64 kMaxWholeSizeChunkBytes = sizeof(kPngWholeSizeKey) + 11;
// The decoder is handed the rest of a file in pieces of this size: a few of the 16 KiB reads it
// makes, and nothing beside what a decode holds anyway.
constexpr qint64 kStreamPieceBytes = 64 * 1024;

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

quint32 bigEndian(const char* bytes) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<quint8>(bytes[i]);
    }
    return value;
}

// A chunk's type as its four letters, or in hexadecimal when they are not letters.
QString chunkName(const QByteArray& type) {
    const bool letters =
        std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    return letters ? QString::fromLatin1(type) : QStringLiteral("0x") + QString::fromLatin1(type.toHex());
}

std::optional<ImageHeader> readPngHeader(QIODevice& device) {
    // The signature is followed by the IHDR chunk: length 13, type, width, height, bit depth,
    // colour type, compression, filter, interlace.
    const auto length = readBigEndian(device, 4);
    if (!length || *length != kPngIhdrBytes || device.read(4) != "IHDR") {
        return std::nullopt;
    }
    const auto width = readBigEndian(device, 4);
    const auto height = readBigEndian(device, 4);
    const auto bitDepth = readBigEndian(device, 1);
    const QByteArray rest = device.read(4);
    // Dimensions are 1 to 2^31 - 1.
    if (!width || !height || !bitDepth || rest.size() != 4 || *width == 0 || *height == 0 || *width > INT32_MAX ||
        *height > INT32_MAX) {
        return std::nullopt;
    }
    // Qt keeps 16 bits a sample as 64-bit pixels.
    return ImageHeader{ImageType::png, QSize(int(*width), int(*height)), *bitDepth == 16 ? 8 : 4, 0};
}

// A start-of-frame marker: SOF0 to SOF15 except DHT (C4), JPG (C8) and DAC (CC).
bool isStartOfFrame(quint8 marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Progressive frames: SOF2, SOF6, SOF10 and SOF14.
bool isProgressiveFrame(quint8 marker) { return (marker & 0x03) == 0x02; }

struct JpegComponent {
    quint32 horizontal = 1;
    quint32 vertical = 1;
};

// What a decoder of whole-image coefficients holds: for each component its blocks, rounded up
// to whole units of its sampling factors, of 64 coefficients.
qint64 wholeImageCoefficientBytes(QSize size, const std::vector<JpegComponent>& components) {
    quint32 maxHorizontal = 1;
    quint32 maxVertical = 1;
    for (const JpegComponent& component : components) {
        maxHorizontal = std::max(maxHorizontal, component.horizontal);
        maxVertical = std::max(maxVertical, component.vertical);
    }
    const auto divideRoundingUp = [](qint64 value, qint64 divisor) { return (value + divisor - 1) / divisor; };
    qint64 bytes = 0;
    for (const JpegComponent& component : components) {
        const qint64 blocksWide =
            divideRoundingUp(qint64(size.width()) * component.horizontal, maxHorizontal * kJpegBlockSide);
        const qint64 blocksHigh =
            divideRoundingUp(qint64(size.height()) * component.vertical, maxVertical * kJpegBlockSide);
        bytes += divideRoundingUp(blocksWide, component.horizontal) * component.horizontal *
                 divideRoundingUp(blocksHigh, component.vertical) * component.vertical * kJpegBlockBytes;
    }
    return bytes;
}

// Walks to the next segment's marker; none at the end, or past the search window.
std::optional<quint8> nextJpegMarker(QIODevice& device, qint64 start) {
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
        return marker;
    }
}

std::optional<ImageHeader> readJpegHeader(QIODevice& device, qint64 start) {
    // The frame header: length, precision (1 byte), height and width (2 bytes each), the number
    // of components and for each an id, its sampling factors and its table.
    std::optional<quint8> frameMarker;
    QSize size;
    std::vector<JpegComponent> components;
    while (!frameMarker) {
        const std::optional<quint8> marker = nextJpegMarker(device, start);
        if (!marker || *marker == 0xD8 || *marker == 0xD9 || *marker == 0xDA) {
            return std::nullopt;  // the end, a second start, or a scan before any frame header
        }
        const auto length = readBigEndian(device, 2);
        if (!length || *length < 2) {
            return std::nullopt;
        }
        if (!isStartOfFrame(*marker)) {
            if (device.skip(*length - 2) != qint64(*length - 2)) {
                return std::nullopt;
            }
            continue;
        }
        const auto precision = readBigEndian(device, 1);
        const auto height = readBigEndian(device, 2);
        const auto width = readBigEndian(device, 2);
        const auto count = readBigEndian(device, 1);
        if (*length < 8 || !precision || !height || !width || !count || *height == 0 || *width == 0 || *count == 0 ||
            *length < 8 + 3 * *count) {
            return std::nullopt;
        }
        for (quint32 i = 0; i < *count; ++i) {
            const QByteArray component = device.read(3);
            if (component.size() != 3) {
                return std::nullopt;
            }
            const quint32 horizontal = quint8(component[1]) >> 4;
            const quint32 vertical = quint8(component[1]) & 0x0F;
            if (horizontal == 0 || vertical == 0 || horizontal > kJpegLargestSamplingFactor ||
                vertical > kJpegLargestSamplingFactor) {
                return std::nullopt;  // no decoder takes it
            }
            components.push_back({horizontal, vertical});
        }
        if (device.skip(*length - 8 - 3 * *count) != qint64(*length - 8 - 3 * *count)) {
            return std::nullopt;
        }
        frameMarker = marker;
        size = QSize(int(*width), int(*height));
    }
    ImageHeader header{ImageType::jpeg, size, 4, 0};

    // The first scan's header says whether the image comes in one pass. Where it cannot be found,
    // the decoder may yet find one further on: count the worst.
    quint32 componentsInFirstScan = 0;  // 0: no scan found
    for (;;) {
        const std::optional<quint8> marker = nextJpegMarker(device, start);
        if (!marker || *marker == 0xD8 || *marker == 0xD9 || isStartOfFrame(*marker)) {
            break;
        }
        const auto length = readBigEndian(device, 2);
        if (!length || *length < 2) {
            break;
        }
        if (*marker == 0xDA) {
            const auto count = *length >= 3 ? readBigEndian(device, 1) : std::nullopt;
            if (count && device.skip(*length - 3) == qint64(*length) - 3) {
                componentsInFirstScan = *count;
            }
            break;
        }
        if (device.skip(*length - 2) != qint64(*length - 2)) {
            break;
        }
    }
    const bool wholeImage =
        isProgressiveFrame(*frameMarker) || (components.size() > 1 && componentsInFirstScan < components.size());
    if (wholeImage) {
        header.coefficientBytes = wholeImageCoefficientBytes(size, components);
    }
    return header;
}

// Decodes running at once in the process hold at most kMaxDecodeBytes together. One that would take
// the total above waits for those running to end; one alone always runs (its own cost was checked).
class DecodeAllowance {
public:
    static DecodeAllowance& shared() {
        static DecodeAllowance allowance;
        return allowance;
    }

    class Held {
    public:
        Held(DecodeAllowance& allowance, qint64 bytes) : allowance_(allowance), bytes_(bytes) {}
        ~Held() { allowance_.release(bytes_); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        DecodeAllowance& allowance_;
        qint64 bytes_;
    };

    Held take(qint64 bytes) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= kMaxDecodeBytes; });
        held_ += bytes;
        return Held(*this, bytes);
    }

private:
    void release(qint64 bytes) {
        {
            std::lock_guard lock(mutex_);
            held_ -= bytes;
        }
        freed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    qint64 held_ = 0;
};

// What a decoder reads: the bytes of an image from its start, the header from the copy that was
// checked and the rest from the source, checked on the way. A PNG's chunks are checked before
// any of their bytes pass: a chunk claiming more bytes than the source had when the stream was
// made, or ancillary chunks beyond kMaxPngAncillaryBytes together, end the stream with a read
// error before the decoder allocates for them; text chunks are left out (the decoder would read
// them, and compressed text inflates a thousandfold), and of them only a short uncompressed one
// that may be our record of the whole size is looked at. A sequential device: the decoder reads
// it once.
class CheckedImageStream final : public QIODevice {
public:
    CheckedImageStream(QIODevice& source, ImageType type, QByteArray checkedHeader)
        : source_(source),
          type_(type),
          header_(std::move(checkedHeader)),
          sourceBytes_(source.size()),
          // The header holds IHDR's data; its CRC follows, then the next chunk.
          nextChunk_(kPngSignatureBytes + kPngChunkHeaderBytes + kPngIhdrBytes + kPngChunkCrcBytes) {}

    bool isSequential() const override { return true; }
    const QString& failure() const { return failure_; }
    // A PNG's resolution as its pHYs chunk gave it, once passed; a decoder that scales the picture
    // scales it too.
    std::optional<int> pngDotsPerMeter() const { return pngDotsPerMeter_; }
    // The text of a PNG's record of its whole size (kPngWholeSizeKey), once passed, unchecked;
    // none when there is none, or more than one.
    std::optional<QByteArray> wholeSizeText() const {
        return wholeSizeRecords_ == 1 ? std::optional(wholeSizeText_) : std::nullopt;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        qint64 written = 0;
        while (written < maxSize) {
            if (pending_.isEmpty() && !refill()) {
                break;
            }
            const qint64 count = std::min<qint64>(maxSize - written, pending_.size());
            std::copy_n(pending_.constData(), count, data + written);
            pending_.remove(0, count);
            written += count;
        }
        if (written == 0 && !failure_.isEmpty()) {
            return -1;
        }
        return written;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // The next bytes for the decoder; false at the end or after a failure.
    bool refill() {
        if (!failure_.isEmpty()) {
            return false;
        }
        if (position_ < header_.size()) {
            pending_ = header_.mid(position_);
            position_ = header_.size();
            return true;
        }
        // A decoder asks again at every request past the end (a truncated JPEG's rows each do).
        if (sourceEnded_) {
            return false;
        }
        if (type_ == ImageType::png && !pngEnded_ && position_ == nextChunk_) {
            return passChunkHeader();
        }
        qint64 piece = kStreamPieceBytes;
        if (type_ == ImageType::png && !pngEnded_) {
            piece = std::min(piece, nextChunk_ - position_);
        }
        pending_ = source_.read(piece);
        position_ += pending_.size();
        // Short: the read already met the end (the source can seek, so it never answers short
        // while more is to come).
        sourceEnded_ = pending_.size() < piece;
        if (readingPhys_) {
            readingPhys_ = false;
            // Pixels a unit across, then down, then the unit: 1 for the metre.
            if (pending_.size() >= 9 && pending_[8] == 1 && bigEndian(pending_.constData()) <= INT32_MAX) {
                pngDotsPerMeter_ = int(bigEndian(pending_.constData()));
            }
        }
        return !pending_.isEmpty();
    }

    bool passChunkHeader() {
        for (;;) {
            const QByteArray chunkHeader = source_.read(kPngChunkHeaderBytes);
            if (chunkHeader.size() != kPngChunkHeaderBytes) {
                // Cut short: the decoder finds out for itself.
                pending_ = chunkHeader;
                position_ += chunkHeader.size();
                pngEnded_ = true;
                sourceEnded_ = true;
                return !pending_.isEmpty();
            }
            const quint32 length = bigEndian(chunkHeader.constData());
            const QByteArray chunkType = chunkHeader.mid(4);
            const qint64 following = sourceBytes_ - (position_ + kPngChunkHeaderBytes);
            if (length > kPngLargestChunk || qint64(length) + kPngChunkCrcBytes > following) {
                return fail(QStringLiteral("The PNG chunk %1 claims %2 bytes, more than the %3 bytes left in the file")
                                .arg(chunkName(chunkType), QString::number(length),
                                     QString::number(std::max<qint64>(following - kPngChunkCrcBytes, 0))));
            }
            const qint64 whole = kPngChunkHeaderBytes + length + kPngChunkCrcBytes;
            if (chunkType == "tEXt" || chunkType == "zTXt" || chunkType == "iTXt") {
                if (!passText(chunkType, length)) {
                    return fail(QStringLiteral("The PNG file ends inside a chunk"));
                }
                position_ += whole;
                nextChunk_ = position_;
                continue;
            }
            // The fifth bit of the first letter marks an ancillary chunk.
            if ((quint8(chunkType[0]) & 0x20) != 0) {
                ancillaryBytes_ += length;
                if (ancillaryBytes_ > kMaxPngAncillaryBytes) {
                    return fail(QStringLiteral("The PNG metadata takes more than %1 bytes").arg(kMaxPngAncillaryBytes));
                }
            }
            pngEnded_ = chunkType == "IEND";
            readingPhys_ = chunkType == "pHYs";
            nextChunk_ = position_ + whole;
            position_ += kPngChunkHeaderBytes;
            pending_ = chunkHeader;
            return true;
        }
    }

    bool fail(const QString& reason) {
        failure_ = reason;
        return false;
    }

    // Passes a text chunk's data and CRC by, reading only a short uncompressed one (its CRC
    // unchecked: what it says is checked for sense where it is used). False when the file ends
    // inside it.
    bool passText(const QByteArray& chunkType, quint32 length) {
        const qint64 bytes = qint64(length) + kPngChunkCrcBytes;
        if (chunkType != "tEXt" || length > kMaxWholeSizeChunkBytes) {
            return source_.skip(bytes) == bytes;
        }
        const QByteArray text = source_.read(bytes);
        if (text.size() != bytes) {
            return false;
        }
        // The key, NUL, then the text.
        static const QByteArray key(kPngWholeSizeKey, sizeof(kPngWholeSizeKey));
        if (length >= quint32(key.size()) && text.startsWith(key)) {
            ++wholeSizeRecords_;
            wholeSizeText_ = text.mid(key.size(), length - key.size());
        }
        return true;
    }

    QIODevice& source_;
    ImageType type_;
    QByteArray header_;
    qint64 sourceBytes_;
    // Where the decoder is, in the source's bytes (text chunks left out count too).
    qint64 position_ = 0;
    qint64 nextChunk_;
    qint64 ancillaryBytes_ = 0;
    bool pngEnded_ = false;
    bool sourceEnded_ = false;
    bool readingPhys_ = false;
    std::optional<int> pngDotsPerMeter_;
    QByteArray pending_;
    QString failure_;
    int wholeSizeRecords_ = 0;
    QByteArray wholeSizeText_;
};

// A size scaled down to fit within a box, the aspect ratio kept; never enlarged.
QSize fittedWithin(QSize size, QSize box) {
    if (size.width() <= box.width() && size.height() <= box.height()) {
        return size;
    }
    const QSize scaled = size.scaled(box, Qt::KeepAspectRatio);
    return QSize(std::max(scaled.width(), 1), std::max(scaled.height(), 1));
}

// "<width>x<height>", each a plain decimal number of at most five digits; none for anything else.
std::optional<QSize> parseWholeSize(const QByteArray& text) {
    const QList<QByteArray> sides = text.split('x');
    if (sides.size() != 2) {
        return std::nullopt;
    }
    int values[2] = {};
    for (int i = 0; i < 2; ++i) {
        const QByteArray& side = sides[i];
        if (side.isEmpty() || side.size() > 5 ||
            !std::all_of(side.begin(), side.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        values[i] = side.toInt();
    }
    return QSize(values[0], values[1]);
}

struct Decoded {
    QImage image;
    QSize uprightSize;     // the whole image's, before any scaling
    int dotsPerMeter = 0;  // the whole image's resolution across
    // The size in points a PNG recorded for the picture it is a copy of, when it makes sense for
    // uprightSize.
    std::optional<QSize> recordedWholeSize;
};

Decoded decodeChecked(QIODevice& device, ImageType type, const DecodeOptions& options, QString* error) {
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kDecodeAllocationLimitMiB); });
    if (!device.seek(0)) {
        sink(error) = QStringLiteral("The image cannot be read");
        return {};
    }
    // Where the header ends, then those very bytes, which are what the decoder will be given: a
    // file changed in between is judged by what is decoded.
    const std::optional<ImageHeader> first = readImageHeader(device);
    const qint64 headerEnd = device.pos();
    QByteArray headerBytes;
    if (first && device.seek(0)) {
        headerBytes = device.read(headerEnd);
    }
    QBuffer copy(&headerBytes);
    copy.open(QIODevice::ReadOnly);
    const std::optional<ImageHeader> header = readImageHeader(copy);
    if (!header || header->type != type || headerBytes.size() != headerEnd || !device.seek(headerEnd)) {
        sink(error) = QStringLiteral("Not a %1 image").arg(QString::fromLatin1(imageFormatName(type)).toUpper());
        return {};
    }
    if (const std::optional<QString> refusal = decodeRefusal(*header)) {
        sink(error) = *refusal;
        return {};
    }

    CheckedImageStream stream(device, type, headerBytes);
    stream.open(QIODevice::ReadOnly);
    QImageReader reader(&stream, imageFormatName(type));
    // The named decoder only: no other is asked whether it recognises the bytes.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(options.autoTransform);
    // The scaled size is asked in the file's own orientation; the turn comes after.
    const bool turned =
        options.autoTransform && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize uprightSize = turned ? header->size.transposed() : header->size;
    qint64 scaledBytes = 0;
    if (options.maxSize.isValid()) {
        const QSize scaled = fittedWithin(uprightSize, options.maxSize);
        if (scaled != uprightSize) {
            reader.setScaledSize(turned ? scaled.transposed() : scaled);
            scaledBytes = qint64(scaled.width()) * scaled.height() * header->bytesPerPixel;
        }
    }
    QImage image;
    {
        const DecodeAllowance::Held held = DecodeAllowance::shared().take(header->decodeBytes() + scaledBytes);
        image = reader.read();
    }
    if (image.isNull()) {
        sink(error) = stream.failure().isEmpty()
                          ? QStringLiteral("The image does not decode: %1").arg(reader.errorString())
                          : stream.failure();
        return {};
    }
    const int dotsPerMeter = stream.pngDotsPerMeter().value_or(image.dotsPerMeterX());
    std::optional<QSize> whole;
    if (const std::optional<QByteArray> text = stream.wholeSizeText()) {
        whole = parseWholeSize(*text);
        if (whole && !isRecordedWholeSize(*whole, uprightSize)) {
            whole.reset();
        }
    }
    return {image, uprightSize, dotsPerMeter, whole};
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

std::optional<QString> decodeRefusal(const ImageHeader& header) {
    if (header.pixels() > kMaxImagePixels) {
        return QStringLiteral("Image of %1 x %2 pixels is over the limit of %3 pixels")
            .arg(header.size.width())
            .arg(header.size.height())
            .arg(kMaxImagePixels);
    }
    if (header.decodeBytes() > kMaxDecodeBytes) {
        return QStringLiteral("Decoding the image of %1 x %2 pixels takes %3 bytes, over the limit of %4 bytes")
            .arg(header.size.width())
            .arg(header.size.height())
            .arg(header.decodeBytes())
            .arg(kMaxDecodeBytes);
    }
    return std::nullopt;
}

QString imageMimeType(ImageType type) {
    return type == ImageType::png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
}

const char* imageFormatName(ImageType type) { return type == ImageType::png ? "png" : "jpeg"; }

QImage decodeImage(QIODevice& device, ImageType type, const DecodeOptions& options, QString* error) {
    return decodeChecked(device, type, options, error).image;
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

bool isRecordedWholeSize(QSize whole, QSize pixels) {
    if (pixels.isEmpty() || whole.width() > kMaxRecordedWholeSide || whole.height() > kMaxRecordedWholeSide ||
        whole.width() < pixels.width() || whole.height() < pixels.height()) {
        return false;
    }
    // A factor s with |pixels.w - s whole.w| <= 1 and |pixels.h - s whole.h| <= 1 exists exactly
    // when the cross products differ by at most the sum of the whole's sides.
    const qint64 skew = qint64(pixels.width()) * whole.height() - qint64(pixels.height()) * whole.width();
    return std::abs(skew) <= qint64(whole.width()) + whole.height();
}

void recordWholeSize(QImage& image, QSize whole) {
    if (isRecordedWholeSize(whole, image.size())) {
        image.setText(QString::fromLatin1(kPngWholeSizeKey),
                      QStringLiteral("%1x%2").arg(whole.width()).arg(whole.height()));
    }
}

QImage loadImageFile(const QString& path, QString* error) { return loadImageFile(path, QSize(), error); }

QImage loadImageFile(const QString& path, QSize maxSize, QString* error) {
    return loadImageFile(path, maxSize, WholeSize::ignored, error);
}

QImage loadImageFile(const QString& path, QSize maxSize, WholeSize wholeSize, QString* error) {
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
    if (const std::optional<QString> refusal = decodeRefusal(opened->header)) {
        sink(error) = *refusal;
        return {};
    }
    QFile file;
    if (!file.open(opened->descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        sink(error) = QStringLiteral("Cannot read the file");
        return {};
    }
    Decoded decoded = decodeChecked(file, opened->header.type, DecodeOptions{true, maxSize}, error);
    QImage& image = decoded.image;
    if (image.isNull()) {
        return {};
    }
    double points = 0;
    if (wholeSize == WholeSize::recorded && decoded.recordedWholeSize) {
        // A copy of a larger picture is as large as the picture, in points, whatever it records
        // of its resolution.
        points = decoded.recordedWholeSize->width();
    } else {
        // Whole dots per inch: files store dots per metre, rounded.
        const double dpi = std::round(decoded.dotsPerMeter * kMetresPerInch);
        const double pixelsPerPoint = dpi >= kHighResolutionDpi ? dpi / kPointsPerInch : 1.0;
        if (image.width() == decoded.uprightSize.width()) {
            image.setDevicePixelRatio(pixelsPerPoint);
            return image;
        }
        points = decoded.uprightSize.width() / pixelsPerPoint;
    }
    // A scaled picture keeps the whole one's size in points. Its width never comes out below the
    // whole picture's, where a quotient may fall a rounding short (a snippet cuts it to whole
    // points); the height is off by the rounding of the scaled pixels.
    double ratio = image.width() / points;
    while (image.width() / ratio < points) {
        ratio = std::nextafter(ratio, 0.0);
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

}  // namespace plat
