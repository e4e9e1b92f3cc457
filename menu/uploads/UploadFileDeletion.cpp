#include "menu/uploads/UploadFileDeletion.h"

#include "menu/uploads/UploadedFile.h"
#include "platform/core/FileAccess.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/core/Uuid.h"
#include "shared/BuildText.h"
#include "shared/StillCaptureContract.h"
#include "tarvo/BuildInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace tarvo::menu {
namespace {

// A folder files may be deleted from: a real folder of ours that nobody else can add entries
// to, so nobody else can have put a file or a link there.
constexpr plat::FolderPrivacy kDeletionFolder = plat::FolderPrivacy::closedToOthers;

// The path with every link resolved; none when it does not exist.
std::optional<QString> realPath(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? std::nullopt : std::optional(resolved);
}

// The root holding a resolved path, with its "/"; none when no root does.
std::optional<QString> rootHolding(const QString& resolvedPath, const QStringList& roots) {
    for (const QString& root : roots) {
        const QString rootWithSeparator = root + QLatin1Char('/');
        if (resolvedPath.startsWith(rootWithSeparator)) {
            return rootWithSeparator;
        }
    }
    return std::nullopt;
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
            // Tarvo Video's temporary folders, never created here: a folder that is not there holds
            // nothing to delete. Its movies are on the disk; recordings of older versions may
            // still lie in the runtime one.
            roots.append(plat::Paths::diskTemporaryDirectoryCandidate(identifier + suffix));
            roots.append(plat::Paths::temporaryDirectoryCandidate(identifier + suffix));
        }
    }
    // The runtime folder's candidate is the disk one when the runtime folder is not ours.
    roots.removeDuplicates();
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
        if (!resolved) {
            continue;
        }
        if (!plat::isFolderOfOurs(*resolved, kDeletionFolder)) {
            logger().info(QStringLiteral("Not deleting inside %1: not a folder of ours alone").arg(*resolved));
            continue;
        }
        roots.append(*resolved);
    }
    return roots;
}

bool liesInCaptureFolders(const QString& path) {
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path) {
        return false;
    }
    std::optional<QString> resolved = realPath(path);
    if (!resolved) {
        const QFileInfo file(path);
        if (file.isSymLink()) {
            return false;  // a link that leads nowhere may be pointed anywhere later
        }
        const std::optional<QString> folder = realPath(file.path());
        if (!folder || file.fileName().isEmpty()) {
            return false;
        }
        resolved = *folder + QLatin1Char('/') + file.fileName();
    }
    return rootHolding(*resolved, temporaryRoots()).has_value();
}

void removeTemporaryFile(const QString& path) {
    const std::optional<QString> resolved = realPath(path);
    if (!resolved) {
        return;
    }
    if (const std::optional<QString> root = rootHolding(*resolved, temporaryRoots())) {
        // Walked from the root without following a link, so a folder swapped for a link since
        // the path was resolved ends the walk; only a regular file of ours goes.
        plat::removeFileBeneath(plat::openFolderOfOurs(root->chopped(1), kDeletionFolder), resolved->mid(root->size()));
        return;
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

bool isThumbnailPath(const QString& path) {
    const QFileInfo info(path);
    if (!info.isAbsolute() || !isThumbnailFileName(info.fileName())) {
        return false;
    }
    const std::optional<QString> folder = realPath(thumbnailDirectory());
    return folder && realPath(info.path()) == folder;
}

void removeThumbnailFile(const QString& path) {
    if (!isThumbnailPath(path)) {
        return;
    }
    if (const std::optional<QString> folder = realPath(thumbnailDirectory())) {
        plat::removeFileBeneath(plat::openFolderOfOurs(*folder, kDeletionFolder), QFileInfo(path).fileName());
    }
}

}  // namespace tarvo::menu
