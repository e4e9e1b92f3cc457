#pragma once

#include <QColor>
#include <QPalette>

namespace tarvo::menu {

// Tarvo Menu's named colours. The desktop's palette gives the ones that follow its theme.
namespace colors {

// The accent colour: the palette's highlight.
inline QColor accent(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Highlight); }

// The secondary colour: the palette's colour of secondary text (its placeholder text, which Qt
// derives from the text colour at half strength).
inline QColor secondary(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::PlaceholderText); }

// "BackgroundColor": the deep blue of buttons that sit on the accent colour.
inline const QColor kBackgroundColor = QColor::fromRgb(0x14, 0x2F, 0x66);

// "TextColor": the dark grey of controls drawn on pictures (the recent tile's menu button).
inline const QColor kTextColor = QColor::fromRgb(0x3A, 0x3A, 0x3C);

// "BackgroundColor2": the near-black behind short confirmations shown on pictures.
inline const QColor kBackgroundColor2 = QColor::fromRgb(0x26, 0x26, 0x29);

// A colour at a share of its own opacity.
inline QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

}  // namespace colors
}  // namespace tarvo::menu
