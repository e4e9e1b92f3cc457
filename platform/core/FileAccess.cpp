#include "platform/core/FileAccess.h"

#include <QFile>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// Folders on a walk: never a link in a folder's place.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Files to read: never through a link; O_NONBLOCK so that a FIFO swapped in after the type
// check cannot make the open wait for a writer; O_NOCTTY so that a terminal never becomes ours.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Bytes asked of the kernel per read: a few pages, so a large file takes few calls and the
// buffer still sits comfortably on the stack.
constexpr qint64 kReadChunkBytes = 64 * 1024;

bool isFolderStatusOfOurs(const struct stat& status, FolderPrivacy privacy) {
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return false;
    }
    switch (privacy) {
        case FolderPrivacy::closedToOthers:
            return (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        case FolderPrivacy::privateToUs:
            return (status.st_mode & 07777) == 0700;
    }
    return false;
}

// The components of a path meant to stay beneath a folder; none when it could lead out of it.
// Empty components and "." stay where they are and are dropped.
std::optional<QStringList> componentsBeneath(const QString& relativePath) {
    if (relativePath.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    QStringList components;
    for (const QString& component : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String("..")) {
            return std::nullopt;
        }
        if (component != QLatin1String(".")) {
            components.append(component);
        }
    }
    return components;
}

OpenedBeneath failedWith(BeneathFailure failure) { return {UniqueFd(), failure}; }

bool isLinkAt(int folder, const QByteArray& name) {
    struct stat status {};
    return ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Why opening name in folder failed: a link there is an attempt to lead out.
BeneathFailure failureAt(int folder, const QByteArray& name) {
    return isLinkAt(folder, name) ? BeneathFailure::leavesFolder : BeneathFailure::cannotOpen;
}

// Walks the folders named by components beneath folder; the result holds the last one.
OpenedBeneath walkFolders(const UniqueFd& folder, const QStringList& components) {
    UniqueFd current(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!current.isValid()) {
        return failedWith(BeneathFailure::cannotOpen);
    }
    for (const QString& component : components) {
        const QByteArray name = QFile::encodeName(component);
        UniqueFd next(::openat(current.get(), name.constData(), kFolderFlags));
        if (!next.isValid()) {
            return failedWith(failureAt(current.get(), name));
        }
        current = std::move(next);
    }
    return {std::move(current), BeneathFailure::none};
}

}  // namespace

FileVersion fileVersionOf(const struct stat& status) {
    constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
    return FileVersion{status.st_dev, status.st_ino, status.st_size,
                       std::int64_t(status.st_mtim.tv_sec) * kNanosecondsPerSecond + status.st_mtim.tv_nsec,
                       std::int64_t(status.st_ctim.tv_sec) * kNanosecondsPerSecond + status.st_ctim.tv_nsec};
}

std::optional<FileVersion> fileVersionOf(const UniqueFd& file) {
    struct stat status {};
    if (!file.isValid() || ::fstat(file.get(), &status) != 0) {
        return std::nullopt;
    }
    return fileVersionOf(status);
}

std::optional<FileVersion> fileVersionAt(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return fileVersionOf(status);
}

std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxSize) {
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    // The type is looked at before the open, so a FIFO or a device is never opened.
    if (::stat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const UniqueFd file(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return file.isValid() ? readRegularFile(file, maxSize) : std::nullopt;
}

bool isFolderOfOurs(const QString& path, FolderPrivacy privacy) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && isFolderStatusOfOurs(status, privacy);
}

bool isSocketOfOurs(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_uid == ::geteuid();
}

UniqueFd openFolder(const QString& path) { return UniqueFd(::open(QFile::encodeName(path).constData(), kFolderFlags)); }

UniqueFd openFolderOfOurs(const QString& path, FolderPrivacy privacy) {
    UniqueFd folder = openFolder(path);
    struct stat status {};
    // Checked on the open folder, so the folder checked is the folder used.
    if (!folder.isValid() || ::fstat(folder.get(), &status) != 0 || !isFolderStatusOfOurs(status, privacy)) {
        return UniqueFd();
    }
    return folder;
}

OpenedBeneath openFolderBeneath(const UniqueFd& folder, const QString& relativePath) {
    const auto components = componentsBeneath(relativePath);
    if (!components) {
        return failedWith(BeneathFailure::leavesFolder);
    }
    return walkFolders(folder, *components);
}

OpenedBeneath openFileBeneath(const UniqueFd& folder, const QString& relativePath) {
    auto components = componentsBeneath(relativePath);
    if (!components || components->isEmpty()) {
        return failedWith(BeneathFailure::leavesFolder);
    }
    const QByteArray name = QFile::encodeName(components->takeLast());
    OpenedBeneath parent = walkFolders(folder, *components);
    if (!parent.descriptor.isValid()) {
        return parent;
    }
    const int at = parent.descriptor.get();
    struct stat status {};
    if (::fstatat(at, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return failedWith(BeneathFailure::cannotOpen);
    }
    if (S_ISLNK(status.st_mode)) {
        return failedWith(BeneathFailure::leavesFolder);
    }
    if (!S_ISREG(status.st_mode)) {
        return failedWith(BeneathFailure::cannotOpen);
    }
    UniqueFd file(::openat(at, name.constData(), kFileFlags));
    if (!file.isValid()) {
        return failedWith(failureAt(at, name));
    }
    // Checked again on what was opened: the entry may have been replaced since it was looked at.
    if (!regularFileSize(file)) {
        return failedWith(BeneathFailure::cannotOpen);
    }
    return {std::move(file), BeneathFailure::none};
}

bool removeFileBeneath(const UniqueFd& folder, const QString& relativePath) {
    auto components = componentsBeneath(relativePath);
    if (!components || components->isEmpty()) {
        return false;
    }
    const QByteArray name = QFile::encodeName(components->takeLast());
    const OpenedBeneath parent = walkFolders(folder, *components);
    if (!parent.descriptor.isValid()) {
        return false;
    }
    struct stat status {};
    if (::fstatat(parent.descriptor.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        return false;
    }
    // Relative to the folder walked to: a folder swapped for a link meanwhile is not followed.
    return ::unlinkat(parent.descriptor.get(), name.constData(), 0) == 0;
}

std::optional<qint64> regularFileSize(const UniqueFd& file) {
    struct stat status {};
    if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<qint64>(status.st_size);
}

std::optional<QByteArray> readRegularFile(const UniqueFd& file, qint64 maxSize) {
    const std::optional<qint64> size = regularFileSize(file);
    if (!size || *size > maxSize) {
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(*size));
    char chunk[kReadChunkBytes];
    for (;;) {
        const ssize_t count = ::pread(file.get(), chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return bytes;
        }
        if (bytes.size() + count > maxSize) {
            return std::nullopt;
        }
        bytes.append(chunk, count);
    }
}

qint64 readSome(int fd, char* buffer, qint64 size) {
    for (;;) {
        const ssize_t count = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return count < 0 ? -1 : static_cast<qint64>(count);
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace plat
