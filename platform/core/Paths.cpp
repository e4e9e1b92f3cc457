/*
 * Derives per-user file locations from environment variables and prepares private temporary
 * folders. The base directory functions supply the prefixes to which the others append fixed
 * parts, and most of them only build a string. Folders are created in ensurePrivateDirectory
 * alone, on which the functions that answer a ready temporary folder rely; their candidate
 * counterparts stop at the name.
 */
#include "platform/core/Paths.h"

#include "platform/core/FileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace plat::Paths {
namespace {

// The XDG variables count only when they hold an absolute path.
QString xdgDirectory(const char* variable, const QString& fallbackUnderHome) {
    // An unset variable reads as empty, so unset, empty and relative values all take the fallback:
    // "cache" with a home of /home/u gives /home/u/.cache for the cache directory.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return QDir::cleanPath(homeDirectory() + QLatin1Char('/') + fallbackUnderHome);
}

QString cacheTemporaryDirectory(const QString& bundleIdentifier) {
    return cacheHome() + QLatin1Char('/') + bundleIdentifier + QStringLiteral("/tmp");
}

// $XDG_RUNTIME_DIR/<bundle id>, when the runtime directory is ours and private.
std::optional<QString> runtimeTemporaryDirectory(const QString& bundleIdentifier) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) {
        return std::nullopt;
    }
    if (!isFolderOfOurs(runtime, FolderPrivacy::privateToUs)) {
        return std::nullopt;
    }
    return QDir::cleanPath(runtime) + QLatin1Char('/') + bundleIdentifier;
}

}  // namespace

QString homeDirectory() {
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QDir::homePath() : QDir::cleanPath(home);
}

QString configHome() { return xdgDirectory("XDG_CONFIG_HOME", QStringLiteral(".config")); }
QString dataHome() { return xdgDirectory("XDG_DATA_HOME", QStringLiteral(".local/share")); }
QString cacheHome() { return xdgDirectory("XDG_CACHE_HOME", QStringLiteral(".cache")); }

QStringList systemDataDirs() {
    QString configured = qEnvironmentVariable("XDG_DATA_DIRS");
    if (configured.isEmpty()) {
        configured = QStringLiteral("/usr/local/share:/usr/share");
    }
    QStringList dirs;
    // Cleaning comes before the removal of duplicates so that spellings of one folder compare
    // equal: "/usr/share/:rel::/usr/share" leaves just /usr/share. A variable with only relative
    // entries gives an empty list, not the default.
    for (const QString& dir : configured.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir)) {
            dirs.append(QDir::cleanPath(dir));
        }
    }
    dirs.removeDuplicates();
    return dirs;
}

QString standardDefaultsFile(const QString& bundleIdentifier) {
    return configHome() + QStringLiteral("/tarvo/") + bundleIdentifier + QStringLiteral(".json");
}

QString suiteDefaultsFile(const QString& suiteName) {
    return configHome() + QStringLiteral("/tarvo/") + suiteName + QStringLiteral(".json");
}

QString deviceIdentifierDirectory() { return dataHome() + QStringLiteral("/Tarvo"); }

QString deviceIdentifierFile() { return deviceIdentifierDirectory() + QStringLiteral("/id"); }

QString autostartDirectory() { return configHome() + QStringLiteral("/autostart"); }

bool ensurePrivateDirectory(const QString& path) {
    // A trailing slash must go first: for "/a/b/" the parent would come out as /a/b instead of /a,
    // and a link at that place would be followed rather than seen.
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    if (!QDir().mkpath(info.absolutePath())) {
        return false;
    }
    const QByteArray native = QFile::encodeName(clean);
    // The parents got default permissions above; only the last component is made private, from the
    // moment it exists. An existing entry is accepted here and judged below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat status {};
    // Looks at the entry itself, so a symbolic link does not pass as a directory and the chmod
    // below is not applied to its target.
    if (::lstat(native.constData(), &status) != 0) {
        return false;
    }
    // Repairs the mode of our own directory only. The mask includes the setgid bit, which a new
    // folder can inherit from its parent, so 02700 is brought back to 0700 as well.
    if (S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) != 0700) {
        if (::chmod(native.constData(), 0700) != 0 || ::lstat(native.constData(), &status) != 0) {
            return false;
        }
    }
    return isFolderOfOurs(clean, FolderPrivacy::privateToUs);
}

std::optional<QString> temporaryDirectory(const QString& bundleIdentifier) {
    // The cache folder is used both when the runtime directory is unsuitable and when the
    // program's folder inside it cannot be made private.
    if (const auto runtime = runtimeTemporaryDirectory(bundleIdentifier); runtime && ensurePrivateDirectory(*runtime)) {
        return runtime;
    }
    const QString fallback = cacheTemporaryDirectory(bundleIdentifier);
    if (ensurePrivateDirectory(fallback)) {
        return fallback;
    }
    return std::nullopt;
}

std::optional<QString> diskTemporaryDirectory(const QString& bundleIdentifier) {
    const QString folder = cacheTemporaryDirectory(bundleIdentifier);
    if (ensurePrivateDirectory(folder)) {
        return folder;
    }
    return std::nullopt;
}

QString diskTemporaryDirectoryCandidate(const QString& bundleIdentifier) {
    return cacheTemporaryDirectory(bundleIdentifier);
}

QString temporaryDirectoryCandidate(const QString& bundleIdentifier) {
    // The runtime directory is still checked, but not the program's folder in it, so this can
    // differ from temporaryDirectory when that folder cannot be prepared.
    if (auto runtime = runtimeTemporaryDirectory(bundleIdentifier)) {
        return *std::move(runtime);
    }
    return cacheTemporaryDirectory(bundleIdentifier);
}

}  // namespace plat::Paths
