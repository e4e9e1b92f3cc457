// Reads the first frame of a movie with the movie reader, in a process of its own, so that a test
// can run it with glibc's heap checks on (they must be on before the first allocation). Exit 0:
// the picture came out whole and right; 1: it did not (the reason on stderr). The heap checker
// aborts the process when anything wrote past a heap block. `--overrun <bytes>` writes past a heap
// block of that size on purpose, as the fault did (32 bytes of pixels), to show that the checker
// is on.

#include "platform/media/VideoFile.h"

#include <QColor>
#include <QString>

#include <cstdlib>
#include <iostream>

namespace {

int fail(const QString& reason) {
    std::cerr << reason.toStdString() << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--overrun")) {
        const auto bytes = std::size_t(std::strtoul(argv[2], nullptr, 10));
        constexpr std::size_t kOverrunBytes = 32;
        // Volatile, or the compiler drops the stores as writes past the block.
        auto* block = static_cast<volatile unsigned char*>(std::malloc(bytes));
        for (std::size_t i = 0; i < kOverrunBytes; ++i) block[bytes + i] = 0xFF;
        std::free(const_cast<unsigned char*>(block));
        return 0;
    }
    if (argc != 4) return fail(QStringLiteral("usage: tarvo-movie-frame-reader <movie> <width> <height>"));
    const QSize size(std::atoi(argv[2]), std::atoi(argv[3]));
    QString error;
    const auto video = plat::VideoFile::open(QString::fromLocal8Bit(argv[1]), &error);
    if (!video) return fail(QStringLiteral("not opened: ") + error);
    // The movies made for this show red on the left half and blue on the right.
    const QImage picture = video->frameAt(0, {}, &error);
    if (picture.size() != size) {
        return fail(QStringLiteral("a picture of %1 x %2: %3").arg(picture.width()).arg(picture.height()).arg(error));
    }
    const QColor left = picture.pixelColor(0, size.height() - 1);
    const QColor right = picture.pixelColor(size.width() - 1, size.height() - 1);
    if (size.width() > 2 && (left.red() < 180 || left.blue() > 90 || right.blue() < 180 || right.red() > 90)) {
        return fail(QStringLiteral("left %1, right %2").arg(left.name(), right.name()));
    }
    const QImage small = video->frameAt(0, QSize(160, 160), &error);
    if (small.isNull() || small.width() > 160 || small.height() > 160) {
        return fail(
            QStringLiteral("a fitted picture of %1 x %2: %3").arg(small.width()).arg(small.height()).arg(error));
    }
    return 0;
}
