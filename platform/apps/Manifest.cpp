/*
 * Converts install manifests between JSON bytes and Manifest values, and computes the file digests
 * that such manifests list. Parsing is all or nothing: one wrong key, type, digest or repeated
 * path rejects the whole input. No signature is checked here, and paths are accepted as spelled,
 * so a caller has to apply isContainedPath() itself before using one.
 */
#include "platform/apps/Manifest.h"

#include "platform/core/FileAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace plat {
namespace {

// Frees the OpenSSL context on every return path of sha256OfFile(), including the early ones after
// an error.
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Files are hashed in pieces of this many bytes: large enough that a program of
// tens of megabytes takes few reads, small enough to keep memory flat.
constexpr qint64 kHashChunkSize = 1024 * 1024;
// A SHA-256 digest is 32 bytes.
constexpr qsizetype kSha256Size = 32;

// Equal counts plus the presence of every expected key rule out extra keys: with four expected, an
// object of four that holds them all has no room for a fifth.
bool hasExactKeys(const QJsonObject& object, const QSet<QString>& keys) {
    if (object.size() != keys.size()) {
        return false;
    }
    return std::all_of(keys.begin(), keys.end(), [&](const QString& key) { return object.contains(key); });
}

// A missing key yields an undefined value, which is not a string, so absent, wrongly typed and
// empty values all end the same way.
std::optional<QString> nonEmptyString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QByteArray> sha256FromHex(const QString& hex) {
    static const QString digits = QStringLiteral("0123456789abcdef");
    // This check has to come before fromHex(), which skips characters that are not hex digits
    // instead of failing. Upper-case digits are refused too, so a digest has just one accepted
    // spelling of 64 characters.
    if (hex.size() != kSha256Size * 2 ||
        !std::all_of(hex.begin(), hex.end(), [](QChar c) { return digits.contains(c); })) {
        return std::nullopt;
    }
    return QByteArray::fromHex(hex.toLatin1());
}

std::optional<ManifestFile> parseFile(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    // toObject() gives an empty object for any other type, so calling it before isObject() is
    // harmless.
    if (!value.isObject() || !hasExactKeys(object, {QStringLiteral("path"), QStringLiteral("sha256")})) {
        return std::nullopt;
    }
    const std::optional<QString> path = nonEmptyString(object, QStringLiteral("path"));
    const std::optional<QString> hex = nonEmptyString(object, QStringLiteral("sha256"));
    if (!path || !hex) {
        return std::nullopt;
    }
    const std::optional<QByteArray> sha256 = sha256FromHex(*hex);
    if (!sha256) {
        return std::nullopt;
    }
    return ManifestFile{*path, *sha256};
}

}  // namespace

std::optional<Manifest> Manifest::parse(const QByteArray& bytes) {
    // The size is checked before the parser sees the bytes, which bounds the memory a parse can
    // take. Exactly kMaxSize bytes is still accepted.
    if (bytes.size() > kMaxSize) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    if (!hasExactKeys(root, {QStringLiteral("identifier"), QStringLiteral("team"), QStringLiteral("version"),
                             QStringLiteral("files")}) ||
        !root.value(QStringLiteral("files")).isArray()) {
        return std::nullopt;
    }
    Manifest manifest;
    const auto identifier = nonEmptyString(root, QStringLiteral("identifier"));
    const auto team = nonEmptyString(root, QStringLiteral("team"));
    const auto version = nonEmptyString(root, QStringLiteral("version"));
    if (!identifier || !team || !version) {
        return std::nullopt;
    }
    manifest.identifier = *identifier;
    manifest.team = *team;
    manifest.version = *version;
    QSet<QString> seen;
    for (const QJsonValue& value : root.value(QStringLiteral("files")).toArray()) {
        std::optional<ManifestFile> file = parseFile(value);
        // Duplicates are found by exact spelling: "a" twice is refused, but "a" and "./a" count as
        // two paths.
        if (!file || seen.contains(file->path)) {
            return std::nullopt;
        }
        // The path goes into the set before the move below, which may leave file->path empty.
        seen.insert(file->path);
        manifest.files.push_back(std::move(*file));
    }
    return manifest;
}

QByteArray Manifest::serialize() const {
    // Sorts a copy, so the order of files in this object stays as it was. parse() accepts any
    // order and spacing, so serializing a parsed manifest need not give back the bytes it came
    // from; a signature must be checked against the original bytes.
    std::vector<ManifestFile> sorted = files;
    std::sort(sorted.begin(), sorted.end(),
              [](const ManifestFile& a, const ManifestFile& b) { return a.path < b.path; });
    QJsonArray fileArray;
    for (const ManifestFile& file : sorted) {
        fileArray.append(QJsonObject{{QStringLiteral("path"), file.path},
                                     {QStringLiteral("sha256"), QString::fromLatin1(file.sha256.toHex())}});
    }
    // QJsonObject keeps its keys sorted, so the bytes depend on the contents only.
    const QJsonObject root{{QStringLiteral("identifier"), identifier},
                           {QStringLiteral("team"), team},
                           {QStringLiteral("version"), version},
                           {QStringLiteral("files"), fileArray}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool Manifest::lists(const QString& path) const {
    return std::any_of(files.begin(), files.end(), [&](const ManifestFile& file) { return file.path == path; });
}

bool Manifest::isContainedPath(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/')) {
        return false;
    }
    // split() keeps empty parts, so "a//b" and "a/" are refused along with "a/../b". A name that
    // merely begins with dots, such as "..a", passes.
    const QStringList components = path.split(u'/');
    return std::none_of(components.begin(), components.end(), [](const QString& component) {
        return component.isEmpty() || component == u"." || component == u"..";
    });
}

std::optional<QByteArray> sha256OfFile(const QString& path) {
    // Looking first avoids opening a device or FIFO, where the open itself can have effects. The
    // overload for open files checks again, because the path may name something else by then.
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    // O_NONBLOCK: a FIFO put in the file's place after the look never makes the open wait.
    return sha256OfFile(
        UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
}

std::optional<QByteArray> sha256OfFile(const UniqueFd& file) {
    // Rewinding makes the digest cover the whole file wherever the caller had read to. Afterwards
    // the descriptor's offset is at the end, so a caller that reads the contents next must seek
    // back.
    if (!file.isValid() || !regularFileSize(file) || ::lseek(file.get(), 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    QByteArray chunk(kHashChunkSize, Qt::Uninitialized);
    for (;;) {
        // A read may return less than a full chunk, so only a count of zero ends the loop. With
        // full reads, a file of 2.5 MiB takes pieces of 1, 1 and 0.5 MiB, then a zero. An empty
        // file gets the digest of no bytes.
        const qint64 count = readSome(file.get(), chunk.data(), chunk.size());
        // A read error discards what was hashed so far; a digest of part of a file is never
        // returned.
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), chunk.constData(), static_cast<size_t>(count)) != 1) {
            return std::nullopt;
        }
    }
    QByteArray digest(kSha256Size, Qt::Uninitialized);
    unsigned int length = 0;
    // OpenSSL writes the digest into the buffer before the length is compared, so kSha256Size must
    // change together with the algorithm chosen above.
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != kSha256Size) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace plat
