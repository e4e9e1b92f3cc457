#include "menu/ui/PlainWindows.h"

#include <QApplication>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>

namespace tarvo::menu {
namespace {

constexpr char kPlainWindowProperty[] = "tarvoPlainWindow";

// Ctrl+Q: the key that quits a program on the Linux desktops; here it closes the plain windows.
const QKeySequence& closeKey() {
    static const QKeySequence key(Qt::CTRL | Qt::Key_Q);
    return key;
}

}  // namespace

void markAsPlainWindow(QWidget& window) {
    if (isPlainWindow(window)) {
        return;
    }
    window.setProperty(kPlainWindowProperty, true);
    auto* shortcut = new QShortcut(closeKey(), &window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &window, [] { closePlainWindows(); });
}

bool isPlainWindow(const QWidget& window) { return window.property(kPlainWindowProperty).toBool(); }

QList<QWidget*> openPlainWindows() {
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && isPlainWindow(*widget)) {
            windows.append(widget);
        }
    }
    return windows;
}

int closePlainWindows() {
    // Closing one may delete it or open another; each is looked at through a guard.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : openPlainWindows()) {
        windows.append(window);
    }
    int closed = 0;
    for (const QPointer<QWidget>& window : windows) {
        if (window && window->close()) {
            ++closed;
        }
    }
    return closed;
}

}  // namespace tarvo::menu
