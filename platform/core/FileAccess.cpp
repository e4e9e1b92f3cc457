#include "platform/core/FileAccess.h"

#include <QFile>
#include <QFileInfo>

namespace plat {

std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxSize) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxSize) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // One byte more than allowed tells a file that grew after the size was taken.
    QByteArray bytes = file.read(maxSize + 1);
    if (bytes.size() > maxSize || file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace plat
