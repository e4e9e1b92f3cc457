#pragma once

// Internal to platform/media: opening media files that may have come from another process.

#include "platform/media/LibavSupport.h"

#include <atomic>
#include <chrono>

namespace plat::libav {

// Stops a blocking read when the deadline passes or `cancelled` turns true.
struct InterruptGuard {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* cancelled = nullptr;
};

// Opens `path` as a local regular file only (no other protocol, no FIFO or device), in one of
// the formats we write (QuickTime/MP4/M4A, WAVE), and reads its stream information.
InputPtr openMediaFile(const QString& path, InterruptGuard* guard, QString* error);

}  // namespace plat::libav
