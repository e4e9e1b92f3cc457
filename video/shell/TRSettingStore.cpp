/*
 * Keeps short ASCII texts, above all the device identifier, in small files. The identifier methods
 * add a check of its form and a fixed location to the general string methods, which expand the
 * path and do the reading and writing. Failures come back as false or an empty optional, and only
 * some are logged.
 */
#include "video/shell/TRSettingStore.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "shared/DeviceIdentifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tarvo::video {
namespace {

const plat::Logger& log() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("TRSettingStore"));
    return logger;
}

QString expandTilde(const QString& path) {
    if (path == QLatin1String("~")) {
        return plat::Paths::homeDirectory();
    }
    if (path.startsWith(QLatin1String("~/"))) {
        // mid(1) keeps the slash: with the home /home/u, "~/a.txt" becomes "/home/u/a.txt". A form
        // such as "~other/a.txt" is left as it is.
        return plat::Paths::homeDirectory() + path.mid(1);
    }
    return path;
}

bool isAscii(const QByteArray& bytes) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the comparison without
    // the cast.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// The folder a file goes into: an existing one is used as it is, a missing
// one is created for our eyes only.
bool ensureFolderFor(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    return QFileInfo(folder).isDir() || plat::Paths::ensurePrivateDirectory(folder);
}

}  // namespace

bool TRSettingStore::isValidIdentifier(const QString& identifier) { return isValidDeviceIdentifier(identifier); }

bool TRSettingStore::saveTarvoId(const std::optional<QString>& identifier) const {
    if (!identifier) {
        return false;
    }
    if (!isValidIdentifier(*identifier)) {
        log().error(QStringLiteral("Refusing to store a device identifier of unexpected form"));
        return false;
    }
    // Asked for here even if the folder exists, because saveStringToFile() takes an existing
    // folder as it is.
    if (!plat::Paths::ensurePrivateDirectory(plat::Paths::deviceIdentifierDirectory())) {
        log().error(QStringLiteral("Cannot create a private folder for the device identifier"));
        return false;
    }
    return saveStringToFile(plat::Paths::deviceIdentifierFile(), identifier);
}

std::optional<QString> TRSettingStore::loadTarvoId() const {
    auto identifier = loadStringFromFile(plat::Paths::deviceIdentifierFile());
    // A missing file and a malformed identifier both give none, but only the second is logged.
    if (identifier && !isValidIdentifier(*identifier)) {
        log().error(QStringLiteral("Ignoring a device identifier file of unexpected form"));
        return std::nullopt;
    }
    return identifier;
}

bool TRSettingStore::saveStringToFile(const QString& path, const std::optional<QString>& contents) const {
    if (!contents) {
        return false;
    }
    if (!isAscii(*contents)) {
        log().error(QStringLiteral("Refusing to write text that is not ASCII"));
        return false;
    }
    const QString expanded = expandTilde(path);
    if (!ensureFolderFor(expanded)) {
        return false;
    }
    // The ASCII test above makes toLatin1() lossless. Mode 0600 lets only the owner read and write
    // the file.
    return plat::writeFileAtomically(expanded, contents->toLatin1(), 0600);
}

std::optional<QString> TRSettingStore::loadStringFromFile(const QString& path) const {
    QFile file(expandTilde(path));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own, so error() is what tells a failed read from an
    // empty file. An empty file gives an empty string, not none.
    if (file.error() != QFileDevice::NoError || !isAscii(bytes)) {
        return std::nullopt;
    }
    // Trimming lets a file ending in a newline still match: "abc\n" loads as "abc". Outer spaces
    // in a saved text do not come back either.
    return QString::fromLatin1(bytes).trimmed();
}

}  // namespace tarvo::video
