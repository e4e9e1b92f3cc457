#pragma once

#include "platform/media/MediaTime.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

namespace plat {

// Facts about a media file on disk.
class AssetInfo {
public:
    // The file's duration, nullopt when it cannot be read as a movie, M4A or WAVE file.
    static std::optional<MediaTime> duration(const QString& path);
    // Width and height of the first video stream.
    static std::optional<std::pair<int, int>> videoSize(const QString& path);
};

}  // namespace plat
