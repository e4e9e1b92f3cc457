/*
 * Reads a gzip-compressed tar stream from front to back and recreates its folders and regular
 * files below one already open folder. ArchiveReader hands out decompressed bytes, reports
 * progress and notices a stop request. Unpacker takes one 512-byte header at a time, checks it,
 * then makes a folder or lets writeFile consume exactly that entry's content and padding, so that
 * the next read starts at a header again. Paths inside the archive are walked by descriptor from
 * the root folder, one component at a time. Errors travel up as texts, and none means the end
 * block was reached.
 */
#include "platform/update/UpdateArchive.h"

#include "platform/apps/Manifest.h"
#include "platform/core/FileAccess.h"
#include "platform/core/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace plat {
namespace {

// The tar format's unit: headers and file contents come in blocks of this many bytes.
constexpr int kBlockBytes = 512;
// How much of a file's content is read from the archive and written at a time.
constexpr int kCopyChunkBytes = 64 * 1024;

// unique_ptr calls this for a non-null handle only, so a failed gzopen needs no special case.
struct GzCloser {
    void operator()(gzFile_s* file) const { gzclose(file); }
};

class ArchiveReader {
public:
    ArchiveReader(const QString& path, const std::function<void(double)>& progress, std::stop_token stop)
        : progress_(progress), stop_(std::move(stop)) {
        const QFileInfo info(path);
        // The compressed size, to match gzoffset in report(), which counts compressed bytes too.
        size_ = info.size();
        file_.reset(gzopen(QFile::encodeName(path).constData(), "rb"));
    }
    bool isOpen() const { return file_ != nullptr; }
    bool isStopped() const { return stop_.stop_requested(); }

    // Reads exactly size bytes; false at a premature end, a damaged stream, or once stopped.
    bool readExactly(char* buffer, int size) {
        // Checked once per call, so after a stop request no further header, chunk or padding is
        // read.
        if (isStopped()) {
            return false;
        }
        int done = 0;
        while (done < size) {
            // A short count is no failure yet, the loop asks for the rest; 0 (end of data) or -1
            // (damaged stream) ends it.
            const int count = gzread(file_.get(), buffer + done, static_cast<unsigned>(size - done));
            if (count <= 0) {
                return false;
            }
            done += count;
        }
        report();
        return true;
    }

private:
    void report() {
        // An empty or unreadable file has size 0, which must not become a divisor.
        if (progress_ && size_ > 0) {
            // Having consumed 3 MiB of a 12 MiB archive reports 0.25, however much that unpacked
            // to. The cap holds the share at 1 if the file grew after its size was taken.
            progress_(std::min(1.0, static_cast<double>(gzoffset(file_.get())) / static_cast<double>(size_)));
        }
    }

    std::unique_ptr<gzFile_s, GzCloser> file_;
    qint64 size_ = 0;
    // Held by reference: the function must outlive the reader, as unpack's parameter does.
    const std::function<void(double)>& progress_;
    std::stop_token stop_;
};

// A header's text field: up to its first NUL.
QByteArray textField(const char* header, int offset, int length) {
    const char* start = header + offset;
    // A text that fills its field has no NUL, so the search is bounded and the full length is then
    // taken.
    const void* nul = std::memchr(start, '\0', static_cast<size_t>(length));
    return QByteArray(start, nul ? static_cast<const char*>(nul) - start : length);
}

// A header's octal number field (NUL- or space-terminated); none when malformed.
std::optional<long long> octalField(const char* header, int offset, int length) {
    const QByteArray text = textField(header, offset, length).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    // Base 8: "0000644" gives 420, while a digit 8 or 9 clears ok.
    const long long value = text.toLongLong(&ok, 8);
    return ok && value >= 0 ? std::optional(value) : std::nullopt;
}

// The sum of all 512 header bytes, taken as unsigned, with the checksum's own eight bytes counted
// as spaces (8 * 32 = 256), since they cannot include their own result. A malformed stored value
// counts as a mismatch.
bool checksumMatches(const char* header) {
    const auto stored = octalField(header, 148, 8);
    long long sum = 0;
    for (int i = 0; i < kBlockBytes; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    }
    return stored && *stored == sum;
}

// Good for one run, which uses up the reader's stream. The reader is borrowed and must outlive
// this object.
class Unpacker {
public:
    Unpacker(UniqueFd root, ArchiveReader& reader) : root_(std::move(root)), reader_(reader) {}

    std::optional<QString> run() {
        std::array<char, kBlockBytes> header{};
        long long unpackedBytes = 0;
        for (int entries = 0;; ++entries) {
            if (!reader_.readExactly(header.data(), kBlockBytes)) {
                return QStringLiteral("the archive is cut short");
            }
            // Tested before the checksum, because a zero block has an empty checksum field and
            // would be refused as damaged. Reading ends at the first such block.
            if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) {
                return std::nullopt;  // the end-of-archive block
            }
            // Counts headers, the skipped "." included: 65,536 pass and the next one fails.
            if (entries >= UpdateArchive::kMaxEntries) {
                return QStringLiteral("the archive holds too many entries");
            }
            // Six bytes are compared up to the NUL, so GNU tar's own format, with a space after
            // "ustar", is refused.
            if (!checksumMatches(header.data()) || textField(header.data(), 257, 6) != "ustar") {
                return QStringLiteral("an entry's header is damaged or not ustar");
            }
            QByteArray name = textField(header.data(), 0, 100);
            const QByteArray prefix = textField(header.data(), 345, 155);
            // ustar splits a path too long for the 100-byte name: prefix "share/icons" and name
            // "a.png" make "share/icons/a.png".
            if (!prefix.isEmpty()) {
                name = prefix + '/' + name;
            }
            const char type = header[156];
            const auto size = octalField(header.data(), 124, 12);
            const auto mode = octalField(header.data(), 100, 8);
            if (!size || !mode) {
                return QStringLiteral("an entry's header is damaged");
            }
            const bool isFolder = type == '5';
            // Folder entries usually end in a slash, which would leave an empty last component
            // when the path is split.
            if (isFolder && name.endsWith('/')) {
                name.chop(1);
            }
            // "tar -C <folder> ." names the entries "./…" and the folder itself ".".
            while (name.startsWith("./")) {
                name.remove(0, 2);
            }
            if (isFolder && (name == "." || name.isEmpty())) {
                continue;
            }
            const QString path = QString::fromUtf8(name);
            // fromUtf8 replaces invalid bytes, so a name that does not survive the round trip is
            // refused instead of being made under another name. This check has to stay ahead of
            // makeFolder and writeFile.
            if (path.toUtf8() != name || !Manifest::isContainedPath(path)) {
                return QStringLiteral("an entry would land outside the folder: %1").arg(path);
            }
            // Both '0' and the older NUL mark a regular file.
            if (type != '0' && type != '\0' && !isFolder) {
                return QStringLiteral("an entry is neither a file nor a folder: %1").arg(path);
            }
            if (isFolder) {
                if (auto error = makeFolder(path)) {
                    return error;
                }
                continue;
            }
            // Added from the header, so the limit strikes before the entry's content is written.
            // Twelve octal digits stay below 64 GiB and the earlier sum is at most 4 GiB, so this
            // cannot overflow.
            unpackedBytes += *size;
            if (unpackedBytes > UpdateArchive::kMaxUnpackedBytes) {
                return QStringLiteral("the archive unpacks to too many bytes");
            }
            // One execute bit for anybody is enough: 0644 & 0111 is 0, 0755 & 0111 is not. The
            // entry's other mode bits are dropped.
            if (auto error = writeFile(path, *size, (*mode & 0111) != 0)) {
                return error;
            }
        }
    }

private:
    // The folder that holds path's last component, made where missing; never through a link.
    UniqueFd parentOf(const QString& path, std::optional<QString>& error) {
        QStringList components = path.split(u'/');
        components.removeLast();
        // Walks on a duplicate, so root_ stays open for the next entry. For "bin/lib/a.so" the
        // loop opens "bin", then "lib" inside it; for "a.so" it does not run.
        UniqueFd folder(::dup(root_.get()));
        for (const QString& component : components) {
            const QByteArray encoded = QFile::encodeName(component);
            // EEXIST is fine here, since earlier entries may have made the folder; the openat
            // below then fails unless it is a real folder and no link.
            if (::mkdirat(folder.get(), encoded.constData(), 0755) != 0 && errno != EEXIST) {
                error = QStringLiteral("cannot make the folder %1: %2")
                            .arg(component, QString::fromLocal8Bit(std::strerror(errno)));
                return UniqueFd();
            }
            UniqueFd next(::openat(folder.get(), encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.isValid()) {
                error = QStringLiteral("cannot open the folder %1").arg(component);
                return UniqueFd();
            }
            folder = std::move(next);
        }
        return folder;
    }

    std::optional<QString> makeFolder(const QString& path) {
        std::optional<QString> error;
        const UniqueFd parent = parentOf(path, error);
        if (!parent.isValid()) {
            return error;
        }
        const QByteArray last = QFile::encodeName(path.section(u'/', -1));
        struct stat status {};
        // A folder may already exist because a file inside it came first. errno is read before
        // fstatat can change it, and a link to a folder does not pass as one.
        if (::mkdirat(parent.get(), last.constData(), 0755) != 0 &&
            !(errno == EEXIST && ::fstatat(parent.get(), last.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISDIR(status.st_mode))) {
            return QStringLiteral("cannot make the folder %1").arg(path);
        }
        return std::nullopt;
    }

    // Streams the content through one fixed buffer, so memory use does not grow with the entry's
    // size. The mode is set at creation, and the process's umask may still take bits away.
    std::optional<QString> writeFile(const QString& path, long long size, bool executable) {
        std::optional<QString> error;
        const UniqueFd parent = parentOf(path, error);
        if (!parent.isValid()) {
            return error;
        }
        const QByteArray last = QFile::encodeName(path.section(u'/', -1));
        // O_EXCL: an entry that names a file twice fails instead of overwriting the first.
        const UniqueFd file(::openat(parent.get(), last.constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
        if (!file.isValid()) {
            return QStringLiteral("cannot make the file %1: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        std::array<char, kCopyChunkBytes> chunk{};
        long long remaining = size;
        while (remaining > 0) {
            const int count = static_cast<int>(std::min<long long>(remaining, kCopyChunkBytes));
            if (!reader_.readExactly(chunk.data(), count)) {
                return QStringLiteral("the archive is cut short in %1").arg(path);
            }
            if (!writeAll(file.get(), std::string_view(chunk.data(), static_cast<size_t>(count)))) {
                return QStringLiteral("cannot write the file %1").arg(path);
            }
            remaining -= count;
        }
        // The content is padded to whole blocks.
        const int padding = static_cast<int>((kBlockBytes - size % kBlockBytes) % kBlockBytes);
        // A size of 1300 puts 276 bytes in its last block, so 236 are read and dropped; a multiple
        // of 512 has no padding. Skipping this read would make the next header start in the middle
        // of a block.
        if (padding > 0 && !reader_.readExactly(chunk.data(), padding)) {
            return QStringLiteral("the archive is cut short in %1").arg(path);
        }
        // Write errors that the system held back can surface here, so success is not answered
        // before this.
        if (::fsync(file.get()) != 0) {
            return QStringLiteral("cannot write the file %1").arg(path);
        }
        return std::nullopt;
    }

    UniqueFd root_;
    ArchiveReader& reader_;
};

}  // namespace

std::optional<QString> UpdateArchive::unpack(const QString& archivePath, const QString& destinationFolder,
                                             const std::function<void(double)>& progress, std::stop_token stop) {
    ArchiveReader reader(archivePath, progress, std::move(stop));
    if (!reader.isOpen()) {
        return QStringLiteral("cannot open the archive");
    }
    UniqueFd root = openFolder(destinationFolder);
    if (!root.isValid()) {
        return QStringLiteral("cannot open the folder to unpack into");
    }
    std::optional<QString> error = Unpacker(std::move(root), reader).run();
    // readExactly answers a stop with plain false, which run() words as a cut-short archive, so
    // the text is replaced here. A stop that comes after the last read leaves a finished unpacking
    // successful.
    if (error && reader.isStopped()) {
        return QStringLiteral("the unpacking was stopped");
    }
    return error;
}

}  // namespace plat
