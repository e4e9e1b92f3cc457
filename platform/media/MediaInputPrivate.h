#pragma once

// Internal to platform/media: opening media files that may have come from another process.

#include "platform/media/LibavSupport.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace plat::libav {

// Stops a blocking read when the deadline passes or `cancelled` turns true.
struct InterruptGuard {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* cancelled = nullptr;
};

// The containers we write: QuickTime/MP4/M4A and WAVE.
inline constexpr const char* kWrittenFormats = "mov,mp4,m4a,3gp,3g2,mj2,wav";
// The containers movies come in from other programs: the QuickTime/MP4 family, AVI and
// Matroska/WebM. Playlist and concatenating demuxers (which open further files or addresses) are
// never among them.
inline constexpr const char* kMovieFormats = "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska";

// Options for the decoder that finds a stream's parameters (libavformat decodes a frame or more of
// a stream whose header leaves them open), set from the stream as its header declares it.
using ProbeDecoderOptions = std::function<void(const AVStream& stream, AVDictionary** options)>;

// Opens `path` as a local regular file only (no other protocol, no FIFO or device), in one of
// `formats` (libavformat's demuxer names), and reads its stream information. The file is opened
// by us without blocking and checked to be regular before libavformat reads it through that very
// descriptor, so a FIFO swapped in after the check cannot stall the reader.
InputPtr openMediaFile(const QString& path, InterruptGuard* guard, QString* error,
                       const char* formats = kWrittenFormats, const ProbeDecoderOptions& probeOptions = {});

}  // namespace plat::libav
