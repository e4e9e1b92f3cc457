#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace plat {

// The major number of a version text: its first piece, when the text is split at "." with empty
// pieces dropped, read as a decimal integer with an optional sign. None when that piece is not
// such an integer (or there is no piece); callers treat that as a major change.
std::optional<long long> majorVersionNumber(const QString& version);

// Orders dotted version texts piece by piece: pieces that are both decimal numbers compare as
// numbers, pieces that are both texts as text, and a number comes before a text; a missing piece
// counts as "0". Negative when a is older than b. A total order: any list of versions sorts the
// same whatever order it starts in.
int compareVersions(const QString& a, const QString& b);

// One offered version of a program, as the update feed lists it.
struct UpdateItem {
    QString version;         // compared with the running version, and signed
    QString displayVersion;  // what the user and the log are shown
    QUrl archiveUrl;         // a gzip-compressed tar archive of the new install folder
    qint64 length = 0;       // the archive's exact size in bytes
    QByteArray sha256;       // the archive's SHA-256, 32 raw bytes
    QByteArray signature;    // Ed25519 by the maker's update key over signedStatement(), 64 raw bytes

    // The exact bytes the maker's update key signs for an item of the program `bundleIdentifier`:
    //   "tarvo-update-item 1\nidentifier <id>\nversion <v>\nlength <n>\nsha256 <hex>\n"
    // Naming the program keeps an archive of one program (or edition) from being offered as
    // another's; naming the version keeps an old archive from being offered as a new one.
    static QByteArray signedStatement(const QString& bundleIdentifier, const QString& version, qint64 length,
                                      const QByteArray& sha256);
    bool signatureVerifies(const QString& bundleIdentifier, const QByteArray& publicKey) const;
};

// The update feed: a JSON document
//   {"items": [{"version": "1.2.0", "displayVersion": "1.2", "url": "<archive link>",
//               "length": <bytes>, "sha256": "<64 hex digits>", "ed25519Signature": "<base64>"}]}
// An archive link may be relative to the feed's own address.
struct UpdateFeed {
    // The largest archive the updater downloads, in bytes: a program folder is tens of
    // megabytes; a feed claiming more is refused before anything is fetched.
    static constexpr qint64 kMaxArchiveBytes = 1024LL * 1024 * 1024;

    std::vector<UpdateItem> items;

    // None for anything but a feed of exactly that shape (unknown keys in an item are allowed,
    // so a feed may carry more for later versions).
    static std::optional<UpdateFeed> parse(const QByteArray& bytes, const QUrl& feedUrl);
    QByteArray serialize() const;

    // The newest item whose version is above runningVersion; none when no item is.
    std::optional<UpdateItem> newestAbove(const QString& runningVersion) const;
};

}  // namespace plat
