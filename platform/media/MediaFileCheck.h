#pragma once

#include "platform/core/FileAccess.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace plat {

// Whether a file that another program named is a picture or a movie, told by its content alone
// (never by its name) and without decoding it: a PNG or JPEG image whose header the image reader
// takes (ImageFile.h), or a movie in one of the containers the movie reader opens (VideoFile.h),
// judged by libavformat's own probe of the file's first bytes.
//
// The file is looked at where it really lies, every symbolic link resolved: one under /proc, /sys
// or /dev (a process's memory or environment, the kernel's settings, devices) is never opened.
// Only a regular file is opened, and its type is checked before the open (opening a device can act
// on it) and again on what was opened, without blocking (a FIFO put in its place cannot stall the
// caller).

enum class MediaKind { image, movie };

// Why a file is not taken for a picture or a movie.
enum class MediaFileRefusal {
    none,
    missing,         // nothing there (or a link that leads nowhere)
    systemLocation,  // the kernel's or the devices' files
    notRegularFile,  // a folder, a FIFO, a socket or a device
    unreadable,      // no permission, or a read failed
    notMedia,        // its content is neither
};

struct MediaFileCheck {
    // None when refused.
    std::optional<MediaKind> kind;
    MediaFileRefusal refusal = MediaFileRefusal::none;
    // Where the file really lies (links resolved); empty when it could not be found.
    QString realPath;
    // The version of the file that was opened and looked at; none when it was not opened.
    std::optional<FileVersion> version;
};

// How much of a file's start is read for a movie's container: libavformat's first probe reads
// 2 KiB, and the containers' signatures all lie in the first few dozen bytes.
inline constexpr qint64 kMovieProbeBytes = 4096;

// Looks at the file at `path` (absolute) by the rules above. Blocking, but it reads only a few
// KiB (a JPEG's segment headers are skipped, not read).
MediaFileCheck checkMediaFile(const QString& path);

// Whether `head`, the first bytes of a file, starts a movie in one of the movie reader's
// containers. An audio-only file of the MP4 family (M4A, M4B, M4P) is no movie.
bool isMovieHeader(const QByteArray& head);

// A few words for a log line: "not an image or a movie", "a system file", ….
QString refusalText(MediaFileRefusal refusal);

}  // namespace plat
