/*
 * Packs a folder into a gzip-compressed tar archive and describes the finished archive as a signed
 * update item. entriesOfFolder() reads the tree into memory, writeUpdateArchive() turns the
 * entries into headers and padded content, and makeUpdateItem() measures and hashes the file and
 * has an external tool sign the result. The archive must be complete before makeUpdateItem() runs,
 * because length and hash are taken from the bytes on disk. Failures come back as false or an
 * empty optional, without a reason.
 */
#include "tools/update-feed/FeedMaker.h"

#include "platform/apps/Manifest.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace tarvo::tools {
namespace {

// The unit of a tar file: a header fills one block, and content is padded to whole blocks.
constexpr int kBlockBytes = 512;
// How long tarvo-sign may take to sign a few lines.
constexpr int kSignTimeoutMilliseconds = 30'000;

struct GzCloser {
    void operator()(gzFile_s* file) const { gzclose(file); }
};

// Writes width - 1 octal digits, padded with zeros, and a closing NUL: 0644 in a field of 8
// becomes "0000644". The value must fit in those digits; for the 12-byte size field that means
// less than 8 GiB.
void putOctal(char* field, int width, long long value) {
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    std::memcpy(field, digits.constData(), static_cast<size_t>(width - 1));
    field[width - 1] = '\0';
}

// A ustar header; long paths are split into prefix and name at a "/".
std::optional<std::array<char, kBlockBytes>> header(const ArchiveEntry& entry) {
    std::array<char, kBlockBytes> block{};
    QByteArray name = entry.path;
    QByteArray prefix;
    if (name.size() > 100) {
        const qsizetype slash = name.lastIndexOf('/');
        // Only the last slash is tried. A path of 130 bytes with it at 90 gives a prefix of 90 and
        // a name of 130 - 90 - 1 = 39; the slash itself is not stored.
        if (slash <= 0 || slash > 155 || name.size() - slash - 1 > 100) {
            return std::nullopt;
        }
        prefix = name.left(slash);
        name = name.mid(slash + 1);
    }
    std::memcpy(block.data(), name.constData(), static_cast<size_t>(name.size()));
    putOctal(block.data() + 100, 8, entry.mode);
    // Owner, group and, further down, the time are zero, so the header depends on the entry alone.
    putOctal(block.data() + 108, 8, 0);
    putOctal(block.data() + 116, 8, 0);
    // Must agree with writeUpdateArchive(), which writes content for files only; another size
    // would make a reader take the next header for content.
    putOctal(block.data() + 124, 12, entry.kind == ArchiveEntry::Kind::file ? entry.content.size() : 0);
    putOctal(block.data() + 136, 12, 0);
    block[156] = static_cast<char>(entry.kind);
    std::memcpy(block.data() + 157, entry.linkTarget.constData(),
                static_cast<size_t>(std::min<qsizetype>(entry.linkTarget.size(), 100)));
    // Six bytes take in the closing NUL; the version after it has none.
    std::memcpy(block.data() + 257, "ustar", 6);
    std::memcpy(block.data() + 263, "00", 2);
    std::memcpy(block.data() + 345, prefix.constData(), static_cast<size_t>(prefix.size()));
    // The checksum counts its own field as eight spaces, so the other fields must be filled in
    // before this.
    std::memset(block.data() + 148, ' ', 8);
    long long sum = 0;
    for (const char c : block) {
        // char may be signed, and path bytes from 0x80 up would then be subtracted.
        sum += static_cast<unsigned char>(c);
    }
    putOctal(block.data() + 148, 7, sum);
    block[155] = ' ';
    return block;
}

}  // namespace

bool writeUpdateArchive(const std::vector<ArchiveEntry>& entries, const QString& archivePath) {
    const std::unique_ptr<gzFile_s, GzCloser> file(gzopen(QFile::encodeName(archivePath).constData(), "wb"));
    if (!file) {
        return false;
    }
    const auto write = [&](const char* data, qsizetype size) {
        return size == 0 || gzwrite(file.get(), data, static_cast<unsigned>(size)) == size;
    };
    const std::array<char, kBlockBytes> zeros{};
    for (const ArchiveEntry& entry : entries) {
        const auto block = header(entry);
        if (!block || !write(block->data(), kBlockBytes)) {
            return false;
        }
        if (entry.kind == ArchiveEntry::Kind::file) {
            // 1000 bytes leave 488 in the last block, so 24 zeros follow; the outer remainder
            // turns 512 into 0 for empty content or whole blocks.
            const qsizetype padding = (kBlockBytes - entry.content.size() % kBlockBytes) % kBlockBytes;
            if (!write(entry.content.constData(), entry.content.size()) || !write(zeros.data(), padding)) {
                return false;
            }
        }
    }
    // Two blocks of zeros mark the end of a tar archive.
    return write(zeros.data(), kBlockBytes) && write(zeros.data(), kBlockBytes);
}

std::optional<std::vector<ArchiveEntry>> entriesOfFolder(const QString& folder) {
    std::vector<ArchiveEntry> entries;
    const QString root = QFileInfo(folder).absoluteFilePath();
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        ArchiveEntry entry;
        entry.path = QFile::encodeName(info.absoluteFilePath().mid(root.size() + 1));
        // Tested before the other kinds, since isDir() and isFile() look through a link at its
        // target. One link makes the whole folder fail.
        if (info.isSymLink()) {
            return std::nullopt;
        }
        if (info.isDir()) {
            entry.kind = ArchiveEntry::Kind::folder;
            entry.mode = 0755;
        } else if (info.isFile()) {
            QFile file(info.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly)) {
                return std::nullopt;
            }
            entry.content = file.readAll();
            // Permissions are reduced to two modes, so differences in the builder's umask do not
            // reach the archive.
            entry.mode = info.isExecutable() ? 0755 : 0644;
        } else {
            return std::nullopt;
        }
        entries.push_back(std::move(entry));
    }
    // Sorted by path, a folder comes before what it holds.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return entries;
}

std::optional<QByteArray> signWithTool(const QString& signTool, const QString& privateKey, const QByteArray& message) {
    QTemporaryDir dir;
    QFile messageFile(dir.filePath(QStringLiteral("message")));
    if (!dir.isValid() || !messageFile.open(QIODevice::WriteOnly) || messageFile.write(message) != message.size()) {
        return std::nullopt;
    }
    // Closing flushes the buffered bytes, so the tool finds the whole message on disk.
    messageFile.close();
    const QString signatureFile = dir.filePath(QStringLiteral("signature"));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(signTool, {QStringLiteral("--key"), privateKey, QStringLiteral("--sign-message"),
                             messageFile.fileName(), signatureFile});
    // Also false when the tool could not be started. The exit code means something only after a
    // normal exit, so that is checked first.
    if (!process.waitForFinished(kSignTimeoutMilliseconds) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    QFile signature(signatureFile);
    if (!signature.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return signature.readAll();
}

std::optional<plat::UpdateItem> makeUpdateItem(const QString& archivePath, const QString& bundleIdentifier,
                                               const QString& version, const QUrl& archiveUrl, const QString& signTool,
                                               const QString& updateKey) {
    plat::UpdateItem item;
    item.version = version;
    item.displayVersion = version;
    item.archiveUrl = archiveUrl;
    item.length = QFileInfo(archivePath).size();
    const auto hash = plat::sha256OfFile(archivePath);
    if (!hash) {
        return std::nullopt;
    }
    item.sha256 = *hash;
    // Length and hash must be set by now, as they go into the statement with the identifier and
    // version. The URL is not passed in, so it can change without a new signature.
    const auto signature = signWithTool(
        signTool, updateKey, plat::UpdateItem::signedStatement(bundleIdentifier, version, item.length, item.sha256));
    if (!signature) {
        return std::nullopt;
    }
    item.signature = *signature;
    return item;
}

}  // namespace tarvo::tools
