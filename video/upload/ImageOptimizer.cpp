#include "video/upload/ImageOptimizer.h"

#include "platform/core/AtomicFile.h"
#include "platform/media/ImageFile.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

#include <cmath>
#include <iostream>

namespace tarvo::video {
namespace {

constexpr double kInchesPerMeter = 0.0254;
constexpr int kDotsPerMeterAt72Dpi = 2835;  // 72 / 0.0254, rounded

void print(const QString& line) { std::cout << line.toStdString() << std::endl; }

// Writes over the file through a temporary and a rename, keeping its mode, so
// a crash or a full disk never leaves the capture half-written.
bool replaceFile(const QString& path, const QByteArray& data, QString* error) {
    if (!plat::replaceFileKeepingMode(path, data, 0644)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

}  // namespace

std::optional<QImage> ImageOptimizer::loadImage(const QUrl& file) {
    // A capture is a PNG or JPEG; the shared rules keep a file that claims more from taking more
    // than an image's share of memory.
    QImage image = plat::loadImageFile(file.toLocalFile());
    if (image.isNull()) {
        return std::nullopt;
    }
    return image;
}

std::optional<QByteArray> ImageOptimizer::jpegData(const QImage& image, double compressionFactor) {
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(static_cast<int>(std::lround(compressionFactor * 100)));
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return data;
}

double ImageOptimizer::widthInPoints(const QImage& image) {
    // Formats keep whole dots per inch, the metric figure only approximates them.
    const double dpi = std::round(image.dotsPerMeterX() * kInchesPerMeter);
    if (dpi <= 0) {
        return image.width();
    }
    return image.width() * 72.0 / dpi;
}

double ImageOptimizer::dotsPerInch(const QImage& image) {
    if (image.isNull()) {
        return 72;
    }
    const auto points = static_cast<std::int64_t>(widthInPoints(image));
    if (points < 1) {
        return 72;  // an image narrower than a point has no meaningful ratio
    }
    return 72.0 * static_cast<double>(image.width() / points);
}

double ImageOptimizer::imageScale(const QImage& image) { return dotsPerInch(image) / 72.0; }

void ImageOptimizer::compressImage(const QUrl& file, bool largeLimit) {
    const auto image = loadImage(file);
    if (!image) {
        print(QStringLiteral("Failed to load image."));
        return;
    }
    const QString path = file.toLocalFile();
    const QFileInfo info(path);
    if (!info.isFile()) {
        return;
    }
    const std::int64_t limit = largeLimit ? kLargeLimitBytes : kSmallLimitBytes;
    if (info.size() <= limit) {
        return;
    }
    double quality = kFirstQuality;
    QByteArray jpeg;
    for (;;) {
        auto encoded = jpegData(*image, quality);
        if (!encoded) {
            print(QStringLiteral("Failed to compress image."));
            return;
        }
        jpeg = std::move(*encoded);
        quality -= kQualityStep;
        if (limit >= jpeg.size() || quality < kQualityFloor) {
            break;
        }
    }
    QString error;
    if (!replaceFile(path, jpeg, &error)) {
        print(QStringLiteral("Failed to save image: ") + error);
        return;
    }
    print(QStringLiteral("Image saved successfully at ") + file.toString());
}

void ImageOptimizer::removeColorProfile(const QUrl& file) {
    auto image = loadImage(file);
    if (!image) {
        print(QStringLiteral("Failed to load CIImage."));
        return;
    }
    if (!image->colorSpace().isValid()) {
        image->setColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    QImage rendered =
        image->convertedToColorSpace(QColorSpace(QColorSpace::SRgbLinear)).convertToFormat(QImage::Format_RGBA8888);
    if (rendered.isNull()) {
        print(QStringLiteral("Failed to create CGImage."));
        return;
    }
    // One point per pixel: the written image says 72 dots per inch.
    rendered.setDotsPerMeterX(kDotsPerMeterAt72Dpi);
    rendered.setDotsPerMeterY(kDotsPerMeterAt72Dpi);
    const auto jpeg = jpegData(rendered, 1.0);
    if (!jpeg) {
        print(QStringLiteral("Failed to create JPEG representation."));
        return;
    }
    QString error;
    if (!replaceFile(file.toLocalFile(), *jpeg, &error)) {
        print(QStringLiteral("Failed to save image: ") + error);
        return;
    }
    print(QStringLiteral("Color profile removed and image saved successfully."));
}

}  // namespace tarvo::video
