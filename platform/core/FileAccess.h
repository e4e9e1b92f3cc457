#pragma once

#include "platform/core/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

struct stat;

namespace plat {

// Files that other programs name or put in place: bounded reads, folders that must be ours,
// files opened or removed strictly beneath a folder. Every check works on the object itself,
// never through a symbolic link in its place, and fails closed.

// What identifies one version of a file on disk: a rename in its place changes the inode, an
// edit in place the size or the modification time, and any change at all (a write, a
// modification time set back, a change of mode) the status-change time, which nobody but the
// clock sets.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // since the epoch
    std::int64_t changedNs = 0;   // since the epoch
    bool operator==(const FileVersion&) const = default;
};
FileVersion fileVersionOf(const struct stat& status);
// The version of whatever path leads to (a link followed); none when nothing can be found there.
std::optional<FileVersion> fileVersionAt(const QString& path);
// The version of an open file; none when it cannot be asked.
std::optional<FileVersion> fileVersionOf(const UniqueFd& file);

// The whole of a regular file when it is no larger than maxSize bytes; none otherwise (not a
// regular file, larger, unreadable).
std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxSize);

// How closed to others a folder must be before the caller trusts what lies in it.
enum class FolderPrivacy {
    // Owned by us, and neither group nor others can add, remove or rename its entries, so nobody
    // else can have put a file or a link there.
    closedToOthers,
    // Owned by us with mode exactly 0700: nobody else can even look inside.
    privateToUs,
};

// Whether path itself (a link in its place does not count) is a folder of ours that is at least
// as closed as asked.
bool isFolderOfOurs(const QString& path, FolderPrivacy privacy);

// Whether path itself is a listening socket's file owned by us.
bool isSocketOfOurs(const QString& path);

// A folder opened for finding files beneath it; invalid when path is not a folder or a link is
// in its place.
UniqueFd openFolder(const QString& path);
// The same, only when the folder is ours and as closed as asked.
UniqueFd openFolderOfOurs(const QString& path, FolderPrivacy privacy);

// Why nothing could be opened beneath a folder.
enum class BeneathFailure {
    none,
    // The path would lead out of the folder: a symbolic link on the way (also one put there
    // after the path was resolved), "..", or an absolute or empty path.
    leavesFolder,
    // Missing, unreadable, or not of the kind asked for (a FIFO or a device for a file).
    cannotOpen,
};

struct OpenedBeneath {
    UniqueFd descriptor;
    BeneathFailure failure = BeneathFailure::none;
};

// Opens the regular file at relativePath strictly beneath folder, for reading. Each component is
// opened relative to the one before and no symbolic link is followed on the way, so neither a
// name nor a link swapped in meanwhile leads out of the folder. FIFOs and devices are never
// opened (an open could block or act on the device).
OpenedBeneath openFileBeneath(const UniqueFd& folder, const QString& relativePath);

// The same walk for a folder beneath folder; an empty path (or ".") gives folder itself again.
OpenedBeneath openFolderBeneath(const UniqueFd& folder, const QString& relativePath);

// Removes the file at relativePath beneath folder when it is a regular file owned by us; a link,
// a folder, a FIFO, another user's file or a path leading out stays. True when it was removed.
bool removeFileBeneath(const UniqueFd& folder, const QString& relativePath);

// The size of the regular file behind descriptor; none for anything else.
std::optional<qint64> regularFileSize(const UniqueFd& file);

// The whole content of a regular file (from its start, whatever the descriptor's offset) when it
// is at most maxSize bytes; none for anything else (not regular, larger, a read error). A file
// that grows past maxSize while it is read gives none too.
std::optional<QByteArray> readRegularFile(const UniqueFd& file, qint64 maxSize);

// Reads what the descriptor has, at most size bytes, retrying when a signal interrupts: the
// count read, 0 at the end of the input, -1 on an error.
qint64 readSome(int fd, char* buffer, qint64 size);

// Writes all of bytes, retrying when a signal interrupts; false when the descriptor stopped
// taking data (most often: the reader went away).
bool writeAll(int fd, std::string_view bytes);

}  // namespace plat
