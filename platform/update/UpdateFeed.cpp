/*
 * Turns the feed's JSON into UpdateItems, picks the newest one above the running version, and
 * verifies an item's Ed25519 signature. parse() sends each list element through parseItem, and one
 * bad element rejects the whole feed; newestAbove() ranks the items with compareVersions. Neither
 * checks signatures: signatureVerifies() is a separate call, which needs the program's identifier
 * and public key. Length and hash are the feed's statements about the archive, and nothing here
 * compares them with a downloaded file.
 */
#include "platform/update/UpdateFeed.h"

#include "platform/apps/Ed25519.h"
#include "platform/apps/Manifest.h"

#include <QStringList>

#include <nlohmann/json.hpp>

namespace plat {
namespace {

using Json = nlohmann::json;

// Empty pieces vanish, so "1..2" splits like "1.2", and an empty text has no pieces.
QStringList versionPieces(const QString& version) { return version.split(u'.', Qt::SkipEmptyParts); }

// Digits too many for a long long give none as well, so compareVersions then orders that piece as
// text.
std::optional<long long> decimalNumber(const QString& piece) {
    bool ok = false;
    const long long number = piece.toLongLong(&ok, 10);
    // toLongLong takes surrounding blanks; a version piece with blanks is no number.
    if (!ok || piece.trimmed() != piece) {
        return std::nullopt;
    }
    return number;
}

// A missing key and a value of another type, null included, both give none.
std::optional<QString> stringField(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

std::optional<UpdateItem> parseItem(const Json& object, const QUrl& feedUrl) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto version = stringField(object, "version");
    const auto displayVersion = stringField(object, "displayVersion");
    const auto url = stringField(object, "url");
    const auto sha256 = stringField(object, "sha256");
    const auto signature = stringField(object, "ed25519Signature");
    const auto length = object.find("length");
    // displayVersion may be empty, version may not.
    if (!version || version->isEmpty() || !displayVersion || !url || !sha256 || !signature || length == object.end() ||
        !length->is_number_integer()) {
        return std::nullopt;
    }
    UpdateItem item;
    item.version = *version;
    item.displayVersion = *displayVersion;
    const QUrl link(*url, QUrl::StrictMode);
    item.archiveUrl = feedUrl.resolved(link);
    item.length = length->get<qint64>();
    const QByteArray hashHex = sha256->toLatin1();
    item.sha256 = QByteArray::fromHex(hashHex);
    item.signature = QByteArray::fromBase64(signature->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The link is tested before resolving, and an empty one is invalid. fromHex skips characters
    // that are not hex digits, so 64 characters alone prove nothing; encoding the bytes again and
    // comparing catches a stray one. Bad base64 decodes to nothing and fails the size test.
    if (!link.isValid() || item.length <= 0 || item.length > UpdateFeed::kMaxArchiveBytes || hashHex.size() != 64 ||
        item.sha256.toHex() != hashHex.toLower() || item.signature.size() != Manifest::kSignatureSize) {
        return std::nullopt;
    }
    return item;
}

}  // namespace

std::optional<long long> majorVersionNumber(const QString& version) {
    const QStringList pieces = versionPieces(version);
    if (pieces.isEmpty()) {
        return std::nullopt;
    }
    return decimalNumber(pieces.front());
}

int compareVersions(const QString& a, const QString& b) {
    const QStringList left = versionPieces(a);
    const QStringList right = versionPieces(b);
    // Runs to the longer list and fills the shorter with "0": "1.2" equals "1.2.0", and "1.10" is
    // above "1.9" because 10 > 9. A text piece outranks that filler, so "1.beta" is above "1".
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const QString l = i < left.size() ? left[i] : QStringLiteral("0");
        const QString r = i < right.size() ? right[i] : QStringLiteral("0");
        const auto ln = decimalNumber(l);
        const auto rn = decimalNumber(r);
        // Numbers among themselves by value, texts among themselves as text, and every number
        // before every text: one order for all pieces, so that the newest of a feed's versions
        // does not depend on the order they come in.
        int order = 0;
        if (ln && rn) {
            order = *ln < *rn ? -1 : (*ln > *rn ? 1 : 0);
        } else if (ln || rn) {
            order = ln ? -1 : 1;
        } else {
            order = l.compare(r);
        }
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

QByteArray UpdateItem::signedStatement(const QString& bundleIdentifier, const QString& version, qint64 length,
                                       const QByteArray& sha256) {
    // Signer and verifier must build the same bytes, so a change to wording, order or line ends
    // invalidates existing signatures. toHex writes lower case, whatever case the feed used.
    return "tarvo-update-item 1\nidentifier " + bundleIdentifier.toUtf8() + "\nversion " + version.toUtf8() +
           "\nlength " + QByteArray::number(length) + "\nsha256 " + sha256.toHex() + '\n';
}

bool UpdateItem::signatureVerifies(const QString& bundleIdentifier, const QByteArray& publicKey) const {
    // A newline inside a signed field would let one statement read as another.
    if (bundleIdentifier.contains(u'\n') || version.contains(u'\n')) {
        return false;
    }
    return ed25519SignatureVerifies(publicKey, signedStatement(bundleIdentifier, version, length, sha256), signature);
}

std::optional<UpdateFeed> UpdateFeed::parse(const QByteArray& bytes, const QUrl& feedUrl) {
    // With exceptions off, malformed JSON comes back as a discarded value, tested next.
    const Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    const auto items = document.find("items");
    if (items == document.end() || !items->is_array()) {
        return std::nullopt;
    }
    UpdateFeed feed;
    for (const Json& object : *items) {
        auto item = parseItem(object, feedUrl);
        if (!item) {
            return std::nullopt;
        }
        feed.items.push_back(std::move(*item));
    }
    return feed;
}

QByteArray UpdateFeed::serialize() const {
    Json list = Json::array();
    for (const UpdateItem& item : items) {
        list.push_back({{"version", item.version.toStdString()},
                        {"displayVersion", item.displayVersion.toStdString()},
                        {"url", item.archiveUrl.toString().toStdString()},
                        {"length", item.length},
                        {"sha256", item.sha256.toHex().toStdString()},
                        {"ed25519Signature", item.signature.toBase64().toStdString()}});
    }
    // The inner braces hold a pair that starts with a string, which nlohmann::json reads as an
    // object with the key "items".
    return QByteArray::fromStdString(Json{{"items", list}}.dump(2)) + '\n';
}

std::optional<UpdateItem> UpdateFeed::newestAbove(const QString& runningVersion) const {
    std::optional<UpdateItem> newest;
    for (const UpdateItem& item : items) {
        // Strictly greater both times: the running version itself is not offered, and of two equal
        // versions the one listed first stays.
        if (compareVersions(item.version, runningVersion) > 0 &&
            (!newest || compareVersions(item.version, newest->version) > 0)) {
            newest = item;
        }
    }
    return newest;
}

}  // namespace plat
