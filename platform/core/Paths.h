#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace plat {

// Where the programs keep their files on a Linux desktop, from the XDG base
// directory variables (with their standard fallbacks under $HOME). Every
// value is computed afresh from the environment, so tests can redirect it.
namespace Paths {

QString homeDirectory();
QString configHome();  // $XDG_CONFIG_HOME or ~/.config
QString dataHome();    // $XDG_DATA_HOME or ~/.local/share
QString cacheHome();   // $XDG_CACHE_HOME or ~/.cache; the user's Caches folder
// The system's data dirs in precedence order: $XDG_DATA_DIRS, or
// /usr/local/share and /usr/share when it is unset or empty. Relative entries
// are ignored; each folder is cleaned and kept once.
QStringList systemDataDirs();

// The standard user defaults of the program with this bundle identifier.
QString standardDefaultsFile(const QString& bundleIdentifier);
// An application-group suite shared by several programs.
QString suiteDefaultsFile(const QString& suiteName);

// The folder of the device identifier file and the file itself.
QString deviceIdentifierDirectory();
QString deviceIdentifierFile();

// Where login items are registered.
QString autostartDirectory();

// The per-user temporary folder of a program: $XDG_RUNTIME_DIR/<bundle id> when
// the runtime directory is ours and private, else <cache>/<bundle id>/tmp.
// The folder is created with mode 0700 and its owner checked; nothing is
// answered when no such private folder can be had.
std::optional<QString> temporaryDirectory(const QString& bundleIdentifier);

// The folder temporaryDirectory() would choose by the rule above, neither created nor
// checked: for looking into another program's temporary folder.
QString temporaryDirectoryCandidate(const QString& bundleIdentifier);

// A per-user temporary folder of a program on the disk that holds the user's cache, for files
// too large for memory-backed storage (the runtime directory is a tmpfs capped at a tenth of the
// memory): <cache>/<bundle id>/tmp, created with mode 0700 and its owner checked; nothing is
// answered when no such private folder can be had.
std::optional<QString> diskTemporaryDirectory(const QString& bundleIdentifier);
// The folder diskTemporaryDirectory() answers, neither created nor checked.
QString diskTemporaryDirectoryCandidate(const QString& bundleIdentifier);

// Creates a folder (and its parents) and makes sure the last component is
// owned by us with exactly mode 0700. Fails on anything else, including a
// symbolic link in its place.
bool ensurePrivateDirectory(const QString& path);

}  // namespace Paths
}  // namespace plat
