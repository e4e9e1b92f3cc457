/*
 * Remembers SHA-256 digests by canonical path, together with the file version each was computed
 * from, so an unchanged file need not be read again. The constructor loads the stored entries,
 * sha256Of() answers from them or hashes and adds to them in memory, and save() merges them with
 * the file on disk and writes the result. A running order number ties these steps together: it
 * records which entries are newer and decides which are dropped when there are too many. A cache
 * file that cannot be accepted in full counts as empty.
 */
#include "platform/apps/FileHashCache.h"

#include "platform/apps/Manifest.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// These names are the format on disk; after a change to one, files written earlier read as empty.
const QString kPathKey = QStringLiteral("path");
const QString kVersionKey = QStringLiteral("version");
const QString kSha256Key = QStringLiteral("sha256");
const QString kFilesKey = QStringLiteral("files");
// A SHA-256 digest is 32 bytes.
constexpr qsizetype kSha256Size = 32;

// A version as one text of five decimal numbers: JSON numbers lose precision past 2^53, inodes
// and times in nanoseconds do not fit that.
QString versionText(const FileVersion& version) {
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(version.device)
        .arg(version.inode)
        .arg(version.size)
        .arg(version.modifiedNs)
        .arg(version.changedNs);
}

// The order of the fields must match versionText(). Two spaces in a row make an empty sixth part
// and are refused, as is any part that is not a number in range.
std::optional<FileVersion> versionFromText(const QString& text) {
    const QStringList parts = text.split(u' ');
    constexpr qsizetype kParts = 5;
    if (parts.size() != kParts) {
        return std::nullopt;
    }
    bool ok[kParts] = {};
    FileVersion version{parts[0].toULongLong(&ok[0]), parts[1].toULongLong(&ok[1]), parts[2].toLongLong(&ok[2]),
                        parts[3].toLongLong(&ok[3]), parts[4].toLongLong(&ok[4])};
    return std::all_of(std::begin(ok), std::end(ok), [](bool each) { return each; }) ? std::optional(version)
                                                                                     : std::nullopt;
}

// The cache file's bytes when it is a regular file of ours that nobody else can write, in a folder
// only we can enter.
std::optional<QByteArray> readOwnFile(const QString& path) {
    const QFileInfo info(path);
    const UniqueFd folder = openFolderOfOurs(info.absolutePath(), FolderPrivacy::privateToUs);
    if (!folder.isValid()) {
        return std::nullopt;
    }
    // The file is opened relative to the folder descriptor just checked, and fstat looks at the
    // opened file, so the owner and mode tested belong to the file that is then read.
    const OpenedBeneath opened = openFileBeneath(folder, info.fileName());
    struct stat status {};
    if (!opened.descriptor.isValid() || ::fstat(opened.descriptor.get(), &status) != 0 ||
        status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::nullopt;
    }
    return readRegularFile(opened.descriptor, FileHashCache::kMaxFileSize);
}

}  // namespace

QString FileHashCache::userCacheFile() { return Paths::cacheHome() + QStringLiteral("/tarvo/file-hashes.json"); }

FileHashCache::FileHashCache(QString file, std::chrono::nanoseconds settledAge)
    : file_(std::move(file)), settledAge_(settledAge) {
    load();
}

void FileHashCache::load() { entries_ = readEntries(); }

// One bad entry discards them all. Order numbers follow the position in the array, which save()
// writes oldest first, so age survives a reload.
QHash<QString, FileHashCache::Entry> FileHashCache::readEntries() {
    const std::optional<QByteArray> bytes = readOwnFile(file_);
    if (!bytes) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    const QJsonValue files = document.object().value(kFilesKey);
    if (!document.isObject() || !files.isArray()) {
        return {};
    }
    QHash<QString, Entry> entries;
    for (const QJsonValue& value : files.toArray()) {
        const QJsonObject object = value.toObject();
        const QString path = object.value(kPathKey).toString();
        const std::optional<FileVersion> version = versionFromText(object.value(kVersionKey).toString());
        const QByteArray sha256 = QByteArray::fromHex(object.value(kSha256Key).toString().toLatin1());
        // A value that is not an object becomes an empty one and fails the count of three. fromHex
        // skips invalid characters, so the digest's length is tested after decoding.
        if (object.size() != 3 || !QFileInfo(path).isAbsolute() || !version || sha256.size() != kSha256Size ||
            entries.contains(path)) {
            return {};
        }
        entries.insert(path, Entry{*version, sha256, nextOrder_++});
    }
    return entries;
}

// A file changed a moment ago could change again within the same timestamp step and keep an equal
// version. With a settled age of 2 s, a change 1 s ago is too recent, and so is a change time in
// the future.
bool FileHashCache::isSettled(const FileVersion& version) const {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::nanoseconds(version.changedNs) + settledAge_ <= now;
}

std::optional<QByteArray> FileHashCache::sha256Of(const QString& canonicalPath) {
    const QByteArray native = QFile::encodeName(canonicalPath);
    // The path is canonical: no link on it to follow. O_NONBLOCK: a FIFO put in its place never
    // makes the open wait.
    const UniqueFd file(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const std::optional<FileVersion> before = fileVersionOf(file);
    if (!before || !regularFileSize(file)) {
        return std::nullopt;
    }
    // The path alone is not enough: any difference in device, inode, size or either time leads to
    // a new hash.
    if (const auto known = entries_.constFind(canonicalPath); known != entries_.cend() && known->version == *before) {
        return known->sha256;
    }
    std::optional<QByteArray> sha256 = sha256OfFile(file);
    // The version is taken again after hashing, so a digest read while the file was changing is
    // not remembered. The caller gets the digest either way; the next call then hashes again.
    if (sha256 && fileVersionOf(file) == before && isSettled(*before)) {
        entries_.insert(canonicalPath, Entry{*before, *sha256, nextOrder_++});
        changed_ = true;
    }
    return sha256;
}

void FileHashCache::save() {
    if (!changed_) {
        return;
    }
    changed_ = false;
    // Another program may have saved since this one read: its entries are kept, ours come after.
    QHash<QString, Entry> merged = readEntries();
    // readEntries() has just given the entries on disk higher numbers than ours, so ours are
    // renumbered in their existing order. With ours a=0 and b=1, c from disk gets 2, then a
    // becomes 3 and b 4. For a path in both, ours replaces the one on disk.
    std::vector<std::pair<QString, Entry>> ours(entries_.keyValueBegin(), entries_.keyValueEnd());
    std::sort(ours.begin(), ours.end(), [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    for (const auto& [path, entry] : ours) {
        merged.insert(path, Entry{entry.version, entry.sha256, nextOrder_++});
    }
    // Newest first, so that the cut removes the oldest: with room for two, b and a stay and c
    // goes. The loop below then writes in reverse, a before b, as readEntries() expects.
    std::vector<std::pair<QString, Entry>> sorted(merged.keyValueBegin(), merged.keyValueEnd());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.order > b.second.order; });
    if (sorted.size() > static_cast<size_t>(kMaxEntries)) {
        sorted.resize(kMaxEntries);
    }
    QJsonArray files;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        files.append(QJsonObject{{kPathKey, it->first},
                                 {kVersionKey, versionText(it->second.version)},
                                 {kSha256Key, QString::fromLatin1(it->second.sha256.toHex())}});
    }
    const QString folder = QFileInfo(file_).absolutePath();
    // readOwnFile() refuses a file that group or others can write, so the mode must leave those
    // bits off.
    constexpr mode_t kOwnerOnly = 0600;
    if (Paths::ensurePrivateDirectory(folder)) {
        writeFileAtomically(file_, QJsonDocument(QJsonObject{{kFilesKey, files}}).toJson(QJsonDocument::Compact),
                            kOwnerOnly);
    }
}

}  // namespace plat
