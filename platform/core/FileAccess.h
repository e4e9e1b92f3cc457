#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace plat {

// Reading files whose size must stay bounded: manifests, desktop entries, anything another
// program may have put there.

// The whole of a regular file when it is no larger than maxSize bytes; none otherwise (not a
// regular file, larger, unreadable).
std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxSize);

}  // namespace plat
