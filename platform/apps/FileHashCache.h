#pragma once

#include "platform/core/FileAccess.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

namespace plat {

// The SHA-256 of files as they were last read whole, so that a signed folder is not read whole at
// every check (a program of tens of megabytes takes a good part of a second to hash).
//
// An entry holds the file's canonical path, the version it had while it was read (device, inode,
// size, modification and status-change times to the nanosecond) and the digest. It answers only
// while the file at that path still has that very version; any change to the file (a write in
// place, a new file renamed over it, its modification time set back, which moves the
// status-change time nobody sets) makes it read whole again. A file is remembered only when its
// version stayed the same while it was read and its last change is older than `settledAge`: a
// file system stamps changes from a coarse clock (whole seconds on some), so a change made in the
// same tick as the one remembered would otherwise leave the version as it was.
//
// The cache lives in one file that all our programs share, in a folder only the user can enter;
// a file that is not ours, that others could write, or that is not exactly what save() writes is
// taken as empty. Whoever can write it could also rewrite the installed programs themselves,
// which the signature check does not guard against either.
class FileHashCache {
public:
    // FAT keeps modification times to two seconds, the coarsest of the file systems a program
    // may be installed on; others stamp from the kernel's tick (a few milliseconds).
    static constexpr std::chrono::seconds kSettledAge{2};
    // Entries kept: every file of every install folder of ours a user has, with room to spare;
    // beyond it the oldest go.
    static constexpr int kMaxEntries = 256;
    // The largest cache file read, in bytes: kMaxEntries entries of a long path each.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    // <cache>/tarvo/file-hashes.json, the cache the programs share.
    static QString userCacheFile();

    // Reads the cache file (an unreadable or malformed one as empty).
    explicit FileHashCache(QString file = userCacheFile(), std::chrono::nanoseconds settledAge = kSettledAge);

    // The SHA-256 of the regular file at canonicalPath: remembered when it is the version that was
    // read, else read whole (and remembered when it may be); none when it cannot be read.
    std::optional<QByteArray> sha256Of(const QString& canonicalPath);

    // Writes the cache file when something new was remembered (atomically; a failure only costs a
    // read next time).
    void save();

private:
    struct Entry {
        FileVersion version;
        QByteArray sha256;
        qint64 order = 0;  // higher: remembered later
    };

    void load();
    QHash<QString, Entry> readEntries();
    bool isSettled(const FileVersion& version) const;

    QString file_;
    std::chrono::nanoseconds settledAge_;
    QHash<QString, Entry> entries_;
    qint64 nextOrder_ = 0;
    bool changed_ = false;
};

}  // namespace plat
