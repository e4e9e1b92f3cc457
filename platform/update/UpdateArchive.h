#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace plat {

// Unpacks an update archive, a gzip-compressed tar archive (ustar) of an install folder, into
// `destinationFolder`, which must exist and be empty. Only folders and regular files are made;
// a file is executable when its entry says so (0755, else 0644). A leading "./" is dropped and
// the folder "." itself skipped, so `tar --format=ustar -czf <archive> -C <folder> .` makes one.
// The archive fails, leaving
// what was unpacked so far for the caller to remove, when an entry
// - would land outside the folder: an absolute path, an empty, "." or ".." component;
// - is of any other kind: a symbolic or hard link, a device, a FIFO, or an extended header;
// - names a file twice, or is damaged (a bad header checksum, cut short);
// - or when the archive holds more than kMaxEntries entries or kMaxUnpackedBytes bytes.
// It also stops, failing the same way, once `stop` is requested: before it reads the next piece of
// the archive (64 KiB at most).
// Nothing is ever written through a link: each folder is opened without following one.
// Answers none on success, else why it failed (English, for the log). Blocking: call it off the
// main thread.
struct UpdateArchive {
    // A program folder holds a handful of files; tens of thousands is no program.
    static constexpr int kMaxEntries = 65'536;
    // What one archive may unpack to, in bytes: four times the largest archive downloaded, so a
    // small archive that inflates without end fills no disk.
    static constexpr long long kMaxUnpackedBytes = 4LL * 1024 * 1024 * 1024;

    // progress: the share of the archive read so far, 0…1, on the calling thread.
    static std::optional<QString> unpack(const QString& archivePath, const QString& destinationFolder,
                                         const std::function<void(double)>& progress = {}, std::stop_token stop = {});
};

}  // namespace plat
