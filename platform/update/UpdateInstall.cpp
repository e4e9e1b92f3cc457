/*
 * Does the disk work of replacing an install folder: checks that the user may, makes a staging
 * folder beside it, swaps the new copy in by rename, and cleans up. The staging folder has to
 * exist until swapIn is done, since the old copy ends up inside it and goes away with
 * removeStagingFolder.
 */
#include "platform/update/UpdateInstall.h"

#include "platform/core/FileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

namespace plat {
namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

// cleanPath drops a trailing slash, without which fileName() would be empty and absolutePath()
// would not be the parent.
UpdateInstall::UpdateInstall(QString installDir) : installDir_(QDir::cleanPath(std::move(installDir))) {}

bool UpdateInstall::isReplaceableByUser() const {
    if (installDir_.isEmpty() || !QDir::isAbsolutePath(installDir_)) {
        return false;
    }
    // The parent counts too, because renaming a folder changes its parent's entries.
    const QString parent = QFileInfo(installDir_).absolutePath();
    return isFolderOfOurs(installDir_, FolderPrivacy::closedToOthers) &&
           isFolderOfOurs(parent, FolderPrivacy::closedToOthers);
}

QString UpdateInstall::makeStagingFolder() const {
    const QFileInfo install(installDir_);
    QByteArray pattern = QFile::encodeName(install.absolutePath() + QStringLiteral("/.") + install.fileName() +
                                           QStringLiteral(".update-XXXXXX"));
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return QFile::decodeName(pattern);
}

std::optional<QString> UpdateInstall::swapIn(const QString& newFolder, const QString& stagingFolder) const {
    const QByteArray from = QFile::encodeName(newFolder);
    const QByteArray to = QFile::encodeName(installDir_);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        return std::nullopt;
    }
    // These two say that exchanging is unsupported; after another error, plain renames are not
    // tried.
    if (errno != EINVAL && errno != ENOSYS) {
        return QStringLiteral("cannot swap the folders: %1").arg(errnoText());
    }
    // This file system cannot exchange: two renames, the old copy kept until the new one is in.
    const QByteArray previous = QFile::encodeName(stagingFolder + QStringLiteral("/previous"));
    if (::rename(to.constData(), previous.constData()) != 0) {
        return QStringLiteral("cannot move the old copy aside: %1").arg(errnoText());
    }
    if (::rename(from.constData(), to.constData()) != 0) {
        // Taken before the rename back, which may change errno.
        const QString reason = errnoText();
        ::rename(previous.constData(), to.constData());
        return QStringLiteral("cannot move the new copy in: %1").arg(reason);
    }
    return std::nullopt;
}

void UpdateInstall::removeStagingFolder(const QString& stagingFolder) {
    // makeStagingFolder answers empty on failure, and QDir takes an empty path as the current
    // folder.
    if (!stagingFolder.isEmpty()) {
        QDir(stagingFolder).removeRecursively();
    }
}

}  // namespace plat
