#pragma once

// Secondary text in Tarvo Menu's views, checked for its contrast against what it is drawn on, in a
// light and a dark palette. Secondary text is any label or tool button whose text is a grey other
// than the palette's own text colour; it is drawn on the window, on the 12 % black of a row under
// the pointer when it sits in a button, and on white in the shortcut field.

#include "menu/ui/MenuColors.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/SettingRows.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

#include <string>
#include <vector>

namespace tarvo::test::ui {

// The application's palette for the life of the object (the views take their colours when made).
class ScopedAppPalette {
public:
    explicit ScopedAppPalette(const QPalette& palette) : saved_(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~ScopedAppPalette() { QApplication::setPalette(saved_); }
    ScopedAppPalette(const ScopedAppPalette&) = delete;
    ScopedAppPalette& operator=(const ScopedAppPalette&) = delete;

private:
    QPalette saved_;
};

struct NamedPalette {
    const char* name;
    QPalette palette;
};

// The style's own light palette, and a dark one as dark desktop themes give it (placeholder text:
// the text colour at half strength, as Qt derives it).
inline std::vector<NamedPalette> lightAndDarkPalettes() {
    QPalette dark = QApplication::style()->standardPalette();
    const QColor window(0x32, 0x32, 0x32), base(0x1e, 0x1e, 0x1e), text(Qt::white);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::Button, window);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::Text, text);
        dark.setColor(group, QPalette::PlaceholderText, QColor(0xff, 0xff, 0xff, 0x80));
    }
    return {{"light", QApplication::style()->standardPalette()}, {"dark", dark}};
}

template <typename T>
bool hasAncestor(const QWidget& widget, const QWidget& root) {
    for (const QWidget* up = &widget; up != nullptr && up != &root; up = up->parentWidget()) {
        if (qobject_cast<const T*>(up) != nullptr) return true;
    }
    return false;
}

// Every shown secondary text below `root` whose contrast against a background it is drawn on falls
// short of 4.5 : 1, described; `found` counts the secondary texts seen.
inline std::vector<std::string> unreadableSecondaryText(QWidget& root, int& found) {
    std::vector<std::string> problems;
    const QPalette palette = QApplication::palette();
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    std::vector<QWidget*> texts;
    for (QLabel* label : root.findChildren<QLabel*>()) texts.push_back(label);
    for (QToolButton* button : root.findChildren<QToolButton*>()) texts.push_back(button);
    for (QWidget* widget : texts) {
        if (!widget->isVisibleTo(&root)) continue;
        const bool isButton = qobject_cast<QToolButton*>(widget) != nullptr;
        const QColor color =
            widget->palette().color(QPalette::Active, isButton ? QPalette::ButtonText : widget->foregroundRole());
        const QColor plain = palette.color(QPalette::Active, isButton ? QPalette::ButtonText : QPalette::WindowText);
        const bool grey = std::max({color.red(), color.green(), color.blue()}) -
                              std::min({color.red(), color.green(), color.blue()}) <=
                          8;
        if (color == plain || !grey) continue;
        ++found;
        std::vector<QColor> backgrounds;
        if (hasAncestor<menu::HotKeyFieldView>(*widget, root)) {
            backgrounds = {Qt::white};
        } else {
            backgrounds = {window};
            if (isButton || hasAncestor<menu::PlainButton>(*widget, root)) {
                backgrounds.push_back(menu::colors::over(menu::PlainButton::hoverColor(), window));
            }
        }
        const QColor shown = menu::colors::over(color, backgrounds.front());
        for (const QColor& background : backgrounds) {
            const double ratio = menu::colors::contrastRatio(shown, background);
            if (ratio < menu::colors::kMinimumTextContrast) {
                const QString text =
                    isButton ? static_cast<QToolButton*>(widget)->text() : static_cast<QLabel*>(widget)->text();
                problems.push_back(QStringLiteral("\"%1\" %2 on %3: %4 : 1")
                                       .arg(text, shown.name(), background.name())
                                       .arg(ratio, 0, 'f', 2)
                                       .toStdString());
            }
        }
    }
    return problems;
}

}  // namespace tarvo::test::ui
