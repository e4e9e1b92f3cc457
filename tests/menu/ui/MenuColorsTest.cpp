// Tarvo Menu's colours: the contrast ratio as WCAG computes it, and the secondary text colour,
// readable on every background it is drawn on in a light and a dark palette.
#include "menu/ui/MenuColors.h"
#include "tests/menu/ui/ReadableText.h"

#include <gtest/gtest.h>

namespace {

using namespace tarvo::menu;

TEST(MenuColorsTest, ContrastRatioTable) {
    const struct {
        QColor first, second;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        {QColor(0xaf, 0xaf, 0xb2), QColor(0xef, 0xef, 0xef), 1.91},
        {QColor(0x30, 0x8c, 0xc6), QColor(0x30, 0x8c, 0xc6), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.name().toStdString() + " on " + c.second.name().toStdString());
        EXPECT_NEAR(colors::contrastRatio(c.first, c.second), c.ratio, 0.01);
    }
}

TEST(MenuColorsTest, SecondaryTextKeepsItsContrastInLightAndDarkPalettes) {
    for (const auto& [name, palette] : tarvo::test::ui::lightAndDarkPalettes()) {
        SCOPED_TRACE(name);
        const QColor text = colors::secondaryText(palette);
        const QColor window = palette.color(QPalette::Window);
        for (const QColor& background : {window, colors::over(colors::hover(), window)}) {
            EXPECT_GE(colors::contrastRatio(text, background), colors::kMinimumTextContrast)
                << text.name().toStdString() << " on " << background.name().toStdString();
        }
        // Still secondary: nearer the window than the text colour is.
        EXPECT_LT(colors::contrastRatio(text, window),
                  colors::contrastRatio(palette.color(QPalette::WindowText), window));
    }
    // A secondary colour readable already is kept as it is.
    QPalette readable = tarvo::test::ui::lightAndDarkPalettes().front().palette;
    readable.setColor(QPalette::PlaceholderText, QColor(0x40, 0x40, 0x40));
    EXPECT_EQ(colors::secondaryText(readable), QColor(0x40, 0x40, 0x40));
}

}  // namespace
