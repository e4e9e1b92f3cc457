#include "mcp-server/ImageEncoder.h"

#include "platform/core/FileAccess.h"
#include "platform/core/Logger.h"
#include "shared/StillCaptureContract.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace tarvo::mcp {

namespace {

// Bytes sent as they are are decoded only to check them, at most this many pixels across and down.
constexpr QSize kCheckedSize{64, 64};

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

}  // namespace

Base64Encoder::Base64Encoder() = default;

QStringList Base64Encoder::capturesDirectories() {
    return {resolvedPath(tarvo::stillCaptureCapturesDirectory(false)),
            resolvedPath(tarvo::stillCaptureCapturesDirectory(true))};
}

std::optional<std::pair<QString, QString>> Base64Encoder::placeInCapturesDirectory(const QString& path) {
    // A clean absolute path only: no "." or ".." piece, no empty piece, no trailing slash.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path) {
        return std::nullopt;
    }
    // The folders as the still-capture application names them, and as their links resolve; links
    // beneath a folder are not resolved here: the open refuses them.
    QStringList folders{tarvo::stillCaptureCapturesDirectory(false), tarvo::stillCaptureCapturesDirectory(true)};
    folders += capturesDirectories();
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'))) {
            return std::pair{folder, path.mid(folder.size() + 1)};
        }
    }
    return std::nullopt;
}

void Base64Encoder::setPath(const QString& path) {
    filePath_ = path;
    data_.reset();
    source_.reset();
    log(QStringLiteral("Path set: ") + path);

    const auto place = placeInCapturesDirectory(path);
    if (!place) {
        log(QStringLiteral("Rejected file outside captures directory"));
        return;
    }
    // Each component beneath the folder is opened relative to the one before, and a link on the way
    // (a file named by a link, or a folder that is one) ends the walk: nothing a link leads to is
    // read, inside the folder or out.
    plat::OpenedBeneath opened = plat::openFileBeneath(plat::openFolder(place->first), place->second);
    if (opened.failure == plat::BeneathFailure::leavesFolder) {
        log(QStringLiteral("Rejected file outside captures directory"));
        return;
    }
    QString why;
    std::optional<plat::OpenedImageFile> image = plat::checkImageFile(std::move(opened.descriptor), &why);
    if (!image) {
        if (why.startsWith(QStringLiteral("File of"))) {
            log(why);
        }
        log(QStringLiteral("Rejected unsupported file type"));
        return;
    }
    source_ = std::move(image->descriptor);
    sourceBytes_ = image->bytes;
    sourceHeader_ = image->header;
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
    if (const std::optional<QString> refusal = plat::decodeRefusal(header)) {
        log(*refusal);
        log(QStringLiteral("Failed to read file"));
        return;
    }

    QString why;
    if (sourceBytes_ < maxBytes) {
        // Small enough to go out as they are: these very bytes are decoded, so what is sent is
        // what was found to be an image, even if the file changes meanwhile.
        std::optional<QByteArray> bytes = plat::readRegularFile(source, maxBytes - 1);
        QImage image;
        if (bytes) {
            QBuffer buffer(&*bytes);
            buffer.open(QIODevice::ReadOnly);
            // Decoded only to tell that they form an image: small, which reads every byte all the
            // same, so a small file claiming a large picture never takes its size in memory.
            image = plat::decodeImage(buffer, header.type, {false, kCheckedSize}, &why);
        }
        if (image.isNull()) {
            if (!why.isEmpty()) {
                log(why);
            }
            log(QStringLiteral("Failed to read file"));
            return;
        }
        data_ = std::move(bytes);
        mimeType_ = plat::imageMimeType(header.type);
        log(QStringLiteral("data loaded: Optional(%1 bytes)").arg(data_->size()));
        return;
    }

    // Re-encoded anyway: decoded straight from the file, whose bytes are never held.
    QFile file;
    QImage image;
    if (file.open(source.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        image = plat::decodeImage(file, header.type, {}, &why);
    }
    if (image.isNull()) {
        if (!why.isEmpty()) {
            log(why);
        }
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
