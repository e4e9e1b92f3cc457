#pragma once

#include "platform/core/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace plat {

// The signed description of an install folder.
//
// <install folder>/tarvo-manifest.json is a JSON object
//   {"identifier": "com.tarvo.menu", "team": "K3P8R2V6N4", "version": "1.0.0",
//    "files": [{"path": "tarvo-menu", "sha256": "<64 lower-case hex digits>"}, ...]}
// with paths relative to the install folder, "/"-separated, sorted. Nothing
// else is allowed in it. <install folder>/tarvo-manifest.sig holds the raw
// 64-byte Ed25519 signature of the manifest file's exact bytes (no encoding,
// no newline). tools/tarvo-sign writes both.
struct ManifestFile {
    QString path;
    QByteArray sha256;  // 32 raw bytes

    bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
    static inline const QString kFileName = QStringLiteral("tarvo-manifest.json");
    static inline const QString kSignatureFileName = QStringLiteral("tarvo-manifest.sig");
    // The largest manifest read, in bytes: about 8,000 listed files, far more
    // than a program folder holds, while a manifest planted to exhaust memory
    // is refused unread.
    static constexpr qint64 kMaxSize = 1024 * 1024;
    // An Ed25519 signature is 64 bytes, and the public key that checks it 32 (RFC 8032).
    static constexpr qint64 kSignatureSize = 64;
    static constexpr qint64 kPublicKeySize = 32;

    QString identifier;
    QString team;
    QString version;
    std::vector<ManifestFile> files;

    // None for anything but a manifest of exactly the shape above (paths are
    // not judged here: see isContainedPath).
    static std::optional<Manifest> parse(const QByteArray& bytes);
    // The same manifest always gives the same bytes: keys and files sorted.
    QByteArray serialize() const;

    bool lists(const QString& path) const;
    // A relative path that cannot leave the folder by its spelling: not
    // absolute, no empty, "." or ".." component.
    static bool isContainedPath(const QString& path);
};

// The SHA-256 of a file's contents, read in pieces; none when it cannot be read.
std::optional<QByteArray> sha256OfFile(const QString& path);
// The same for an open file, read from its start.
std::optional<QByteArray> sha256OfFile(const UniqueFd& file);

}  // namespace plat
