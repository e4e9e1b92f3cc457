#include "menu/shell/PlainWindows.h"

#include <QApplication>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <vector>

namespace tarvo::menu {
namespace {

constexpr char kPlainWindowProperty[] = "tarvoPlainWindow";

}  // namespace

void markAsPlainWindow(QWidget& window) { window.setProperty(kPlainWindowProperty, true); }

bool isPlainWindow(const QWidget& window) {
    return window.isWindow() && window.property(kPlainWindowProperty).toBool();
}

void closePlainWindows() {
    // Collected first: closing one may delete it, or open or close others.
    std::vector<QPointer<QWidget>> plain;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (isPlainWindow(*window) && window->isVisible()) plain.emplace_back(window);
    }
    for (const QPointer<QWidget>& window : plain) {
        if (window != nullptr) window->close();
    }
}

}  // namespace tarvo::menu
