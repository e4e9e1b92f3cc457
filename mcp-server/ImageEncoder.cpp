#include "mcp-server/ImageEncoder.h"

#include "platform/core/Logger.h"
#include "platform/core/UniqueFd.h"
#include "shared/StillCaptureContract.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <variant>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo::mcp {

namespace {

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

enum class OpenFailure { outside, unreadable };

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens `relative` strictly beneath `folder`, refusing any symbolic link on the way
// (the path was resolved before, so a link there now was put in since).
std::variant<int, OpenFailure> openBeneath(const QString& folder, const QString& relative) {
    const plat::UniqueFd folderFd(::open(folder.toLocal8Bit().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.isValid()) {
        return OpenFailure::unreadable;
    }
    open_how how{};
    how.flags = kReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const QByteArray relativeBytes = relative.toLocal8Bit();
    const long fd = ::syscall(SYS_openat2, folderFd.get(), relativeBytes.constData(), &how, sizeof how);
    if (fd >= 0) {
        return static_cast<int>(fd);
    }
    if (errno == EXDEV || errno == ELOOP) {
        return OpenFailure::outside;
    }
    if (errno != ENOSYS) {
        return OpenFailure::unreadable;
    }
    // Kernels without openat2: open without following a final link, then make
    // sure the descriptor is still the file that was checked.
    const QString full = folder + QLatin1Char('/') + relative;
    plat::UniqueFd plain(::open(full.toLocal8Bit().constData(), kReadFlags | O_NOFOLLOW));
    if (!plain.isValid()) {
        return errno == ELOOP ? OpenFailure::outside : OpenFailure::unreadable;
    }
    const QString opened = QFileInfo(QStringLiteral("/proc/self/fd/") + QString::number(plain.get())).symLinkTarget();
    if (opened != full) {
        return OpenFailure::outside;
    }
    return plain.release();
}

// The whole content of a regular file of at most maxBytes bytes.
std::optional<QByteArray> readRegularFile(int fd, qint64 maxBytes) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxBytes) {
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(status.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return bytes;
        }
        if (bytes.size() + count > maxBytes) {
            return std::nullopt;
        }
        bytes.append(chunk, count);
    }
}

}  // namespace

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

std::optional<Base64Encoder::ImageType> Base64Encoder::supportedImageType(const QByteArray& bytes) {
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    static const QByteArray jpeg("\xff\xd8\xff", 3);
    if (bytes.startsWith(png)) {
        return ImageType::png;
    }
    if (bytes.startsWith(jpeg)) {
        return ImageType::jpeg;
    }
    return std::nullopt;
}

void Base64Encoder::setPath(const QString& path) {
    filePath_ = path;
    data_.reset();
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
    const auto opened = openBeneath(*folder, resolved.mid(folder->size() + 1));
    if (const auto* failure = std::get_if<OpenFailure>(&opened); failure && *failure == OpenFailure::outside) {
        log(QStringLiteral("Rejected file outside captures directory"));
        return;
    }
    const plat::UniqueFd file(std::holds_alternative<int>(opened) ? std::get<int>(opened) : -1);
    const auto bytes = file.isValid() ? readRegularFile(file.get(), kMaxFileBytes) : std::nullopt;
    const auto type = bytes ? supportedImageType(*bytes) : std::nullopt;
    if (!type) {
        log(QStringLiteral("Rejected unsupported file type"));
        return;
    }
    data_ = *bytes;
    mimeType_ = *type == ImageType::png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
    log(QStringLiteral("data loaded: Optional(%1 bytes)").arg(data_->size()));
}

void Base64Encoder::compress(qint64 maxBytes) {
    if (!data_) {
        log(QStringLiteral("Failed to read file"));
        return;
    }
    QBuffer headerBuffer(&*data_);
    QImageReader header(&headerBuffer);
    header.setDecideFormatFromContent(true);
    const QSize size = header.size();
    if (!header.canRead() || !size.isValid()) {
        log(QStringLiteral("Failed to read file"));
        return;
    }
    if (data_->size() < maxBytes) {
        return;
    }

    QImage image;
    if (qint64(size.width()) * size.height() <= kMaxPixels) {
        QImageReader::setAllocationLimit(int(kMaxPixels * 4 / (1024 * 1024)));
        QBuffer imageBuffer(&*data_);
        QImageReader reader(&imageBuffer);
        reader.setDecideFormatFromContent(true);
        image = reader.read();
    }
    if (image.isNull()) {
        log(QStringLiteral("Failed to create CGImage"));
        return;
    }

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
    if (jpeg.isEmpty()) {
        data_.reset();
    } else {
        data_ = jpeg;
    }
    mimeType_ = QStringLiteral("image/jpeg");
}

}  // namespace tarvo::mcp
