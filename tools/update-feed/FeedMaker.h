#pragma once

#include "platform/update/UpdateFeed.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tarvo::tools {

// One entry of an update archive as it is written: the tests also write entries the updater must
// refuse (links, "..", absolute paths), so the kind is free.
struct ArchiveEntry {
    enum class Kind : char { file = '0', hardLink = '1', symbolicLink = '2', folder = '5' };
    QByteArray path = {};
    Kind kind = Kind::file;
    QByteArray content = {};  // a file's bytes
    int mode = 0644;
    QByteArray linkTarget = {};  // a link's target
};

// Writes a gzip-compressed ustar archive of the entries, in order. False when it cannot.
bool writeUpdateArchive(const std::vector<ArchiveEntry>& entries, const QString& archivePath);

// The folders and regular files beneath folder (paths relative to it, sorted, folders before
// what they hold); none when anything else is in it or it cannot be read.
std::optional<std::vector<ArchiveEntry>> entriesOfFolder(const QString& folder);

// Signs bytes with an Ed25519 private key (PEM) through tarvo-sign; none when it fails.
std::optional<QByteArray> signWithTool(const QString& signTool, const QString& privateKey, const QByteArray& message);

// A feed item for an archive on disk: its length and SHA-256, signed for the program.
std::optional<plat::UpdateItem> makeUpdateItem(const QString& archivePath, const QString& bundleIdentifier,
                                               const QString& version, const QUrl& archiveUrl, const QString& signTool,
                                               const QString& updateKey);

}  // namespace tarvo::tools
