#pragma once

#include <QColor>
#include <QPalette>

#include <vector>

namespace tarvo::menu {

// Tarvo Menu's named colours. The desktop's palette gives the ones that follow its theme.
namespace colors {

// The accent colour: the palette's highlight.
inline QColor accent(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Highlight); }

// The secondary colour: the palette's colour of secondary text (its placeholder text, which Qt
// derives from the text colour at half strength). For fills (a resting button, a switch that is
// off); text takes secondaryText.
inline QColor secondary(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::PlaceholderText); }

// The highlight of a control under the pointer: black at 12 %, over whatever lies below.
inline QColor hover() { return QColor::fromRgbF(0, 0, 0, 0.12); }

// The least contrast ratio text keeps against its background (WCAG AA for normal text).
inline constexpr double kMinimumTextContrast = 4.5;

// What the eye sees of `color` over the opaque `below`: an opaque colour.
QColor over(const QColor& color, const QColor& below);
// WCAG's relative luminance of an opaque colour: 0 for black to 1 for white.
double relativeLuminance(const QColor& color);
// WCAG's contrast ratio of two opaque colours: 1 (the same) to 21 (black and white).
double contrastRatio(const QColor& first, const QColor& second);

// The backgrounds Tarvo Menu draws secondary text on: the window, and a row of it under the pointer.
std::vector<QColor> secondaryTextBackgrounds(const QPalette& palette);

// `color` as it shows on the first of `backgrounds`, taken toward black or white (whichever stands
// out more from them) just enough that it keeps kMinimumTextContrast against every one of them.
QColor readableOn(const QColor& color, const std::vector<QColor>& backgrounds);

// The colour of secondary text (a row's note, a shortcut's keys, a setting's explanation): the
// secondary colour made readable on secondaryTextBackgrounds. Themes whose secondary colour is
// readable get it as it is; Qt's own palettes, whose half-strength text falls short on their grey
// window, get a darker grey (light theme) or a lighter one (dark theme).
QColor secondaryText(const QPalette& palette);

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
