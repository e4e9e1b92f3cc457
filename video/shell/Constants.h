#pragma once

#include <QString>

namespace tarvo::video {

// The recorder's fixed names and folders.
class Constants {
public:
    Constants() = delete;

    // The settings suite shared with Tarvo Menu.
    static QString suitName();
    // <user cache folder>/<bundle identifier>; computed once per process.
    static const QString& cachesBaseDirectory();
    // Where a recording's movie and audio tracks are written; computed once.
    static const QString& videosDirectory();
};

}  // namespace tarvo::video
