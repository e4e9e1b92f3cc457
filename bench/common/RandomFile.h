#pragma once

// A file of random bytes: an upload streams them as it streams a movie, and nothing compresses them.
// The same seed every time, so every side of a benchmark sends the same bytes.

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

inline bool writeRandomFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (qint64 written = 0; written < bytes;) {
        std::generate(block.begin(), block.end(), random);
        const qint64 count = std::min<qint64>(bytes - written, qint64(block.size() * sizeof(std::uint64_t)));
        if (file.write(reinterpret_cast<const char*>(block.data()), count) != count) {
            return false;
        }
        written += count;
    }
    return true;
}

}  // namespace bench
