#include "platform/ui/Blur.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace plat::ui {

namespace {

// One pass of a box blur of `radius` over `count` lines of an 8-bit image, each `length` values
// long, values `step` bytes apart and lines `lineStep` bytes apart.
void boxBlurLines(uchar* data, int count, int lineStep, int length, int step, int radius) {
    std::vector<int> line(static_cast<std::size_t>(length));
    const int window = 2 * radius + 1;
    for (int l = 0; l < count; ++l) {
        uchar* values = data + static_cast<std::ptrdiff_t>(l) * lineStep;
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = values[i * step];
        int sum = 0;
        // Values beyond the ends count as zero: the blur fades out at the edges.
        for (int i = 0; i <= std::min(radius, length - 1); ++i) sum += line[static_cast<std::size_t>(i)];
        for (int i = 0; i < length; ++i) {
            values[i * step] = static_cast<uchar>(sum / window);
            if (i + radius + 1 < length) sum += line[static_cast<std::size_t>(i + radius + 1)];
            if (i - radius >= 0) sum -= line[static_cast<std::size_t>(i - radius)];
        }
    }
}

}  // namespace

void blurAlpha(QImage& alpha, int radius) {
    if (alpha.isNull() || alpha.format() != QImage::Format_Alpha8) return;
    // Three box blurs in each direction come close to a Gaussian blur.
    const int boxRadius = std::max(1, radius / 3);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurLines(alpha.bits(), alpha.height(), static_cast<int>(alpha.bytesPerLine()), alpha.width(), 1, boxRadius);
        boxBlurLines(alpha.bits(), alpha.width(), 1, alpha.height(), static_cast<int>(alpha.bytesPerLine()), boxRadius);
    }
}

}  // namespace plat::ui
