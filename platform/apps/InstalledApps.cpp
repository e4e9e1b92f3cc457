/*
 * Turns a bundle identifier into the program copies that desktop entries name, and reads the
 * version a copy declares. The lookups share one path: all() checks the identifier, tries one
 * fixed file name in each data folder, and keeps the entries that lead to an executable file.
 * Nothing is cached, so each call reads the disk again and may give a different answer.
 */
#include "platform/apps/InstalledApps.h"

#include "platform/apps/DesktopEntry.h"
#include "platform/core/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace plat::InstalledApps {
namespace {

// The identifier becomes part of a file name; nothing that could walk out of
// applications/ gets that far.
bool isValidBundleIdentifier(const QString& identifier) {
    // Dots may only separate non-empty parts: "com.tarvo.menu" matches, while "../menu", "a/b",
    // "a..b" and the empty string do not.
    static const QRegularExpression pattern(QStringLiteral(R"(^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$)"));
    return pattern.match(identifier).hasMatch();
}

std::optional<AppLocation> locationFromEntry(const QString& bundleIdentifier, const QString& entryPath) {
    const std::optional<DesktopEntry> entry = DesktopEntry::load(entryPath);
    if (!entry || entry->value(QStringLiteral("Type")) != u"Application" ||
        entry->boolValue(QStringLiteral("Hidden")) == true) {
        return std::nullopt;
    }
    const std::optional<QStringList> arguments = entry->execArguments();
    if (!arguments || !QDir::isAbsolutePath(arguments->first())) {
        return std::nullopt;
    }
    const QFileInfo program(arguments->first());
    if (!program.isFile() || !program.isExecutable()) {
        return std::nullopt;
    }
    // Symbolic links are resolved so that forExecutable() can compare plain strings. The result is
    // empty when the file vanished after the check above.
    const QString executable = program.canonicalFilePath();
    if (executable.isEmpty()) {
        return std::nullopt;
    }
    return AppLocation{bundleIdentifier, entryPath, executable, QFileInfo(executable).absolutePath()};
}

}  // namespace

QStringList dataDirs() {
    QStringList dirs{Paths::dataHome()};
    dirs << Paths::systemDataDirs();
    // The first occurrence of a folder stays, so precedence order survives.
    dirs.removeDuplicates();
    return dirs;
}

std::vector<AppLocation> all(const QString& bundleIdentifier) {
    std::vector<AppLocation> locations;
    if (!isValidBundleIdentifier(bundleIdentifier)) {
        return locations;
    }
    const QString fileName = QStringLiteral("/applications/") + bundleIdentifier + QStringLiteral(".desktop");
    for (const QString& dir : dataDirs()) {
        if (std::optional<AppLocation> location = locationFromEntry(bundleIdentifier, dir + fileName)) {
            locations.push_back(std::move(*location));
        }
    }
    return locations;
}

std::optional<AppLocation> preferred(const QString& bundleIdentifier) {
    std::vector<AppLocation> locations = all(bundleIdentifier);
    if (locations.empty()) {
        return std::nullopt;
    }
    return std::move(locations.front());
}

AppLocation forExecutable(const QString& bundleIdentifier, const QString& executable) {
    const QFileInfo program(executable);
    const QString canonical = program.canonicalFilePath();
    if (!canonical.isEmpty()) {
        for (AppLocation& location : all(bundleIdentifier)) {
            if (location.executable == canonical) {
                return location;
            }
        }
    }
    // A program whose file is gone, such as a running one that was deleted, has no canonical path;
    // its cleaned absolute path stands in. The empty desktop entry tells readVersion() there is
    // nothing to fall back on.
    const QString path = canonical.isEmpty() ? QDir::cleanPath(program.absoluteFilePath()) : canonical;
    return AppLocation{bundleIdentifier, QString(), path, QFileInfo(path).absolutePath()};
}

std::optional<QString> readVersion(const AppLocation& app) { return readVersion(app, CodeVerifier()); }

std::optional<QString> readVersion(const AppLocation& app, const CodeVerifier& verifier) {
    // The verified version wins; the desktop entry is consulted only when the verifier gives none.
    if (std::optional<QString> version = verifier.verifiedVersion(app, app.bundleIdentifier)) {
        return version;
    }
    if (app.desktopEntry.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<DesktopEntry> entry = DesktopEntry::load(app.desktopEntry);
    if (!entry) {
        return std::nullopt;
    }
    std::optional<QString> version = entry->value(QStringLiteral("X-Tarvo-Version"));
    // An empty value counts as no version, so callers never receive an empty string from the
    // desktop entry.
    if (!version || version->isEmpty()) {
        return std::nullopt;
    }
    return version;
}

}  // namespace plat::InstalledApps
