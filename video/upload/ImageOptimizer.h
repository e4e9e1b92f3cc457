#pragma once

#include <QByteArray>
#include <QImage>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace tarvo::video {

// Prepares a captured still image for upload: shrinks a file above a size
// limit by re-encoding it as JPEG, strips its colour profile, and tells the
// resolution scale the still upload sends. Both rewriting operations replace
// the file (atomically) under its own name, so a PNG-named file may then hold
// JPEG data. Messages are printed on standard output.
class ImageOptimizer {
public:
    ImageOptimizer() = delete;

    // A capture larger than its limit is re-encoded before it is sent, so a still upload stays
    // small and quick: 1 MiB, or 10 MiB where more detail is worth a longer upload.
    static constexpr std::int64_t kSmallLimitBytes = 1024 * 1024;
    static constexpr std::int64_t kLargeLimitBytes = 10 * 1024 * 1024;
    static constexpr double kFirstQuality = 0.92;
    // The step is the difference 0.92 - 0.61 in double precision, so the
    // quality after two passes falls just below the floor.
    static constexpr double kQualityStep = 0.92 - 0.61;
    static constexpr double kQualityFloor = 0.3;

    static void compressImage(const QUrl& file, bool largeLimit);
    static void removeColorProfile(const QUrl& file);
    static std::optional<QByteArray> jpegData(const QImage& image, double compressionFactor);
    // 72 times the whole number of pixels per point of the image's width.
    static double dotsPerInch(const QImage& image);
    static double imageScale(const QImage& image);

    static std::optional<QImage> loadImage(const QUrl& file);
    // The image's width in points (1/72 inch), from its pixel density.
    static double widthInPoints(const QImage& image);
};

}  // namespace tarvo::video
