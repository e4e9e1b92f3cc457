#include "menu/ui/MenuColors.h"

#include <algorithm>
#include <cmath>

namespace tarvo::menu::colors {
namespace {

// One channel of sRGB (0 to 1) made linear, as WCAG defines it.
double linearChannel(double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); }

double weakestContrast(const QColor& color, const std::vector<QColor>& backgrounds) {
    double weakest = 21;
    for (const QColor& background : backgrounds) weakest = std::min(weakest, contrastRatio(color, background));
    return weakest;
}

// How finely secondaryText steps toward the text colour: 1/64 of the way per step is finer than the
// 8-bit channels between a light grey and black.
constexpr int kBlendSteps = 64;

}  // namespace

QColor over(const QColor& color, const QColor& below) {
    const double alpha = color.alphaF();
    const auto mix = [alpha](double top, double bottom) { return top * alpha + bottom * (1 - alpha); };
    return QColor::fromRgbF(static_cast<float>(mix(color.redF(), below.redF())),
                            static_cast<float>(mix(color.greenF(), below.greenF())),
                            static_cast<float>(mix(color.blueF(), below.blueF())));
}

double relativeLuminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.2126 * linearChannel(rgb.redF()) + 0.7152 * linearChannel(rgb.greenF()) +
           0.0722 * linearChannel(rgb.blueF());
}

double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::vector<QColor> secondaryTextBackgrounds(const QPalette& palette) {
    const QColor window = over(palette.color(QPalette::Active, QPalette::Window), Qt::white);
    return {window, over(hover(), window)};
}

QColor readableOn(const QColor& color, const std::vector<QColor>& backgrounds) {
    const QColor start = backgrounds.empty() ? color : over(color, backgrounds.front());
    // Toward black or white, whichever stands out more from all the backgrounds.
    const QColor target =
        weakestContrast(Qt::black, backgrounds) >= weakestContrast(Qt::white, backgrounds) ? Qt::black : Qt::white;
    QColor readable = start;
    for (int step = 0; step <= kBlendSteps && weakestContrast(readable, backgrounds) < kMinimumTextContrast; ++step) {
        const double share = static_cast<double>(step) / kBlendSteps;
        // In the 8-bit channels the screen shows, so that rounding cannot take the contrast below.
        const auto mix = [share](int from, int to) {
            return static_cast<int>(std::lround(from + (to - from) * share));
        };
        readable = QColor(mix(start.red(), target.red()), mix(start.green(), target.green()),
                          mix(start.blue(), target.blue()));
    }
    return readable;
}

QColor secondaryText(const QPalette& palette) {
    return readableOn(secondary(palette), secondaryTextBackgrounds(palette));
}

}  // namespace tarvo::menu::colors
