/*
 * Switches a program's start at login on and off by writing, reading and deleting one desktop
 * entry file. Nothing is cached: each operation works out the path again from the identifier and
 * looks at the disk, so changes made by other programs are seen. Enabling builds the text first,
 * then makes the folder, then writes the file.
 */
#include "platform/apps/AutostartEntry.h"

#include "platform/apps/DesktopEntry.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat {
namespace {

// Readable by the user alone: the session reads it as the user, nobody else needs to.
constexpr mode_t kEntryMode = 0600;
// What the XDG base directory rules ask for a folder they make.
constexpr mode_t kFolderMode = 0700;

Logger log() { return Logger::forCategory(QStringLiteral("AutostartEntry")); }

// Describes whatever errno holds at the moment of the call, so a system call made in between would
// change the answer.
QString lastError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Category Cc takes in newline, tab, NUL and DEL as well as U+0080 to U+009F.
bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The identifier is the entry's file name; a slash would make it a path.
bool namesAFile(const QString& identifier) { return !identifier.isEmpty() && !identifier.contains(QLatin1Char('/')); }

// Makes the folder and each missing folder above it with kFolderMode.
bool makeFolderPath(const QString& path) {
    // Walks up to the nearest existing folder, collecting parents first. With only /home/u
    // present, /home/u/.config/autostart gives /home/u/.config, then /home/u/.config/autostart,
    // the order mkdir needs. The walk also ends at the root, which is its own parent.
    QStringList missing;
    for (QString folder = QDir::cleanPath(path); !QFileInfo::exists(folder);) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    for (const QString& folder : missing) {
        // EEXIST is no failure, since another process may have made the folder meanwhile.
        if (::mkdir(QFile::encodeName(folder).constData(), kFolderMode) != 0 && errno != EEXIST) {
            log().error(QStringLiteral("Cannot make the folder %1: %2").arg(folder, lastError()));
            return false;
        }
    }
    // Needed even when nothing was missing: a plain file at the path also counts as existing.
    if (!QFileInfo(path).isDir()) {
        log().error(QStringLiteral("Not a folder: %1").arg(path));
        return false;
    }
    return true;
}

}  // namespace

AutostartEntry::AutostartEntry(QString identifier) : identifier_(std::move(identifier)) {}

QString AutostartEntry::filePath() const {
    return Paths::autostartDirectory() + QLatin1Char('/') + identifier_ + QStringLiteral(".desktop");
}

bool AutostartEntry::isEnabled() const {
    if (!namesAFile(identifier_)) {
        return false;
    }
    const std::optional<DesktopEntry> entry = DesktopEntry::load(filePath());
    // The entry that enable() writes has no Hidden line, so a missing one must not count as
    // hidden. Exec and TryExec are not looked at: an entry whose program is gone still counts as
    // enabled.
    return entry && entry->value(QStringLiteral("Type")) == u"Application" &&
           entry->boolValue(QStringLiteral("Hidden")) != true &&
           entry->boolValue(QStringLiteral("X-GNOME-Autostart-enabled")) != false;
}

bool AutostartEntry::enable(const QString& displayName, const QString& program) {
    const std::optional<QByteArray> text = contents(displayName, program);
    if (!text || !namesAFile(identifier_)) {
        log().error(QStringLiteral("Not a login item that can be written: %1").arg(identifier_));
        return false;
    }
    return makeFolderPath(Paths::autostartDirectory()) && writeFileAtomically(filePath(), *text, kEntryMode);
}

bool AutostartEntry::disable() {
    if (!namesAFile(identifier_)) {
        return false;
    }
    const QString path = filePath();
    // ENOTDIR: a file stands where the autostart folder should be, so no entry can be there.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT || errno == ENOTDIR) {
        return true;
    }
    log().error(QStringLiteral("Cannot remove %1: %2").arg(path, lastError()));
    return false;
}

std::optional<QByteArray> AutostartEntry::contents(const QString& displayName, const QString& program) {
    if (!QDir::isAbsolutePath(program) || hasControlCharacter(program) || hasControlCharacter(displayName)) {
        return std::nullopt;
    }
    // The program is quoted for Exec first and escaped as a value second, because a reader undoes
    // the two in reverse; TryExec takes a bare path. All three values go into one arg call, so a
    // "%2" inside the display name is not replaced by the program.
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=%1\n"
                             "Exec=%2\n"
                             "TryExec=%3\n"
                             "NoDisplay=true\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n")
                             .arg(DesktopEntry::escapeValue(displayName),
                                  DesktopEntry::escapeValue(DesktopEntry::quoteExecArgument(program)),
                                  DesktopEntry::escapeValue(program));
    return text.toUtf8();
}

}  // namespace plat
