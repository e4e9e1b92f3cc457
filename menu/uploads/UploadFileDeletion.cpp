#include "menu/uploads/UploadFileDeletion.h"

#include "menu/uploads/UploadedFile.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/core/UniqueFd.h"
#include "platform/core/Uuid.h"
#include "shared/BuildText.h"
#include "shared/StillCaptureContract.h"
#include "tarvo/BuildInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <memory>

namespace tarvo::menu {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::optional<QString> realPath(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(QFile::encodeName(path).constData(), nullptr),
                                                               &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return QFile::decodeName(resolved.get());
}

// A folder files may be deleted from: a real folder of ours that nobody else
// can add entries to, so nobody else can have put a file or a link there.
bool isFolderOfOursAlone(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isRegularFileOfOurs(const struct stat& status) { return S_ISREG(status.st_mode) && status.st_uid == ::geteuid(); }

// Opens a resolved folder without following a link in its place, and only when it is
// still a folder of ours alone.
plat::UniqueFd openFolderOfOursAlone(const QString& resolvedFolder) {
    plat::UniqueFd folder(::open(QFile::encodeName(resolvedFolder).constData(), kDirectoryFlags));
    struct stat status {};
    if (!folder.isValid() || ::fstat(folder.get(), &status) != 0 || !isFolderOfOursAlone(status)) {
        return plat::UniqueFd();
    }
    return folder;
}

// Unlinks name inside folder when it is a regular file of ours; anything else stays.
void unlinkRegularFile(const plat::UniqueFd& folder, const QString& name) {
    const QByteArray nativeName = QFile::encodeName(name);
    struct stat status {};
    if (::fstatat(folder.get(), nativeName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isRegularFileOfOurs(status)) {
        return;
    }
    // Errors are ignored: nothing is retried and nobody is told.
    (void)::unlinkat(folder.get(), nativeName.constData(), 0);
}

// Walks from the root folder to the file's folder without following any link, then
// unlinks the file relative to it: a folder swapped for a link meanwhile ends the walk.
void removeBelowRoot(const QString& root, const QString& relativePath) {
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty()) {
        return;
    }
    plat::UniqueFd folder = openFolderOfOursAlone(root);
    for (qsizetype index = 0; folder.isValid() && index + 1 < components.size(); ++index) {
        folder =
            plat::UniqueFd(::openat(folder.get(), QFile::encodeName(components[index]).constData(), kDirectoryFlags));
    }
    if (folder.isValid()) {
        unlinkRegularFile(folder, components.constLast());
    }
}

QStringList candidateRoots() {
    const QString cache = plat::Paths::cacheHome();
    const QString developmentSuffix = build::text(build::kDevelopmentSuffix);
    const QStringList suffixes{QString(), developmentSuffix};

    QStringList roots{stillCaptureCapturesDirectory(false), stillCaptureCapturesDirectory(true)};
    for (const QString& suffix : suffixes) {
        roots.append(cache + QLatin1Char('/') + still_capture::teamBundleIdentifier() + suffix +
                     QStringLiteral("/Captures"));
    }
    const QStringList videoIdentifiers{build::text(build::release::kVideoPersonalBundleId),
                                       build::text(build::release::kVideoTeamBundleId)};
    for (const QString& identifier : videoIdentifiers) {
        for (const QString& suffix : suffixes) {
            roots.append(cache + QLatin1Char('/') + identifier + suffix + QStringLiteral("/Videos"));
            // Tarvo Video's temporary folder, never created here: a folder that is not there holds
            // nothing to delete.
            roots.append(plat::Paths::temporaryDirectoryCandidate(identifier + suffix));
        }
    }
    return roots;
}

const plat::Logger& logger() {
    static const plat::Logger log = plat::Logger::forCategory(QStringLiteral("UploadListModel"));
    return log;
}

}  // namespace

QStringList temporaryRoots() {
    QStringList roots;
    for (const QString& candidate : candidateRoots()) {
        const std::optional<QString> resolved = realPath(candidate);
        struct stat status {};
        if (!resolved || ::lstat(QFile::encodeName(*resolved).constData(), &status) != 0) {
            continue;
        }
        if (!isFolderOfOursAlone(status)) {
            logger().info(QStringLiteral("Not deleting inside %1: not a folder of ours alone").arg(*resolved));
            continue;
        }
        roots.append(*resolved);
    }
    return roots;
}

void removeTemporaryFile(const QString& path) {
    const std::optional<QString> resolved = realPath(path);
    if (!resolved) {
        return;
    }
    for (const QString& root : temporaryRoots()) {
        const QString rootWithSeparator = root + QLatin1Char('/');
        if (resolved->startsWith(rootWithSeparator)) {
            removeBelowRoot(root, resolved->mid(rootWithSeparator.size()));
            return;
        }
    }
    logger().notice(QStringLiteral("Refused to remove a file outside the temporary file directories: %1").arg(path));
}

std::optional<QString> localPathOfFileUrl(const QString& urlText) {
    const QUrl url(urlText);
    if (!url.isValid() || !url.isLocalFile()) {
        return std::nullopt;
    }
    const QString path = url.toLocalFile();
    return path.isEmpty() ? std::nullopt : std::optional(path);
}

void removeUploadFiles(const UploadedFile& file) {
    if (!file.shouldDeleteFile) {
        return;
    }
    removeTemporaryFile(file.filePath);
    for (const std::optional<QString>& track : {file.micAudioUrl, file.systemAudioUrl}) {
        if (!track) {
            continue;
        }
        if (const std::optional<QString> trackPath = localPathOfFileUrl(*track)) {
            removeTemporaryFile(*trackPath);
        }
    }
}

QString thumbnailDirectory() {
    return plat::Paths::cacheHome() + QLatin1Char('/') + build::text(build::kMenuBundleId) +
           QStringLiteral("/Thumbnails");
}

bool isThumbnailFileName(const QString& fileName) {
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"));
    return form.match(fileName).hasMatch();
}

std::optional<QString> newThumbnailPath() {
    const QString folder = thumbnailDirectory();
    if (!plat::Paths::ensurePrivateDirectory(folder)) {
        return std::nullopt;
    }
    return folder + QLatin1Char('/') + plat::makeUuidString() + QStringLiteral(".png");
}

void removeThumbnailFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isAbsolute() || !isThumbnailFileName(info.fileName())) {
        return;
    }
    const std::optional<QString> folder = realPath(thumbnailDirectory());
    if (!folder || realPath(info.path()) != folder) {
        return;
    }
    const plat::UniqueFd descriptor = openFolderOfOursAlone(*folder);
    if (descriptor.isValid()) {
        unlinkRegularFile(descriptor, info.fileName());
    }
}

}  // namespace tarvo::menu
