/*
 * Marks windows with a dynamic property and finds them again by it among the application's
 * top-level widgets, so no separate list of windows has to be kept up to date. Marking also gives
 * the window its closing shortcut. The quit key takes another path: an event filter on the
 * application object sees it before the widgets do and runs a callback instead.
 */
#include "menu/shell/PlainWindows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace tarvo::menu {
namespace {

constexpr char kPlainWindowProperty[] = "tarvoPlainWindow";

}  // namespace

void markAsPlainWindow(QWidget& window) {
    // Keeps a second call from adding a second shortcut on the same keys, after which neither
    // would close the window.
    if (window.property(kPlainWindowProperty).toBool()) {
        return;
    }
    window.setProperty(kPlainWindowProperty, true);
    // One shortcut for all the keys: two shortcuts on one key in one window cancel each other.
    auto* close = new QShortcut(&window);
    close->setKeys(closeWindowKeys());
    close->setContext(Qt::WindowShortcut);
    QObject::connect(close, &QShortcut::activated, &window, &QWidget::close);
}

QList<QKeySequence> closeWindowKeys() {
    QList<QKeySequence> keys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ControlModifier | Qt::Key_W)};
    // The theme's bindings may repeat the two above: where it binds Ctrl+W and Ctrl+F4, only
    // Ctrl+F4 is added.
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!keys.contains(key)) {
            keys.append(key);
        }
    }
    return keys;
}

bool isPlainWindow(const QWidget& window) {
    // The property stays on a widget that is later placed inside another; such a widget no longer
    // counts.
    return window.isWindow() && window.property(kPlainWindowProperty).toBool();
}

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
    // Collected first: closing one may delete it, or open or close others.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : openPlainWindows()) {
        windows.append(window);
    }
    int closed = 0;
    for (const QPointer<QWidget>& window : windows) {
        // The pointer is null once its window was deleted by an earlier close. A window that
        // refuses to close answers false and is not counted.
        if (window && window->close()) {
            ++closed;
        }
    }
    return closed;
}

bool isQuitKey(const QKeyEvent& event) {
    return event.matches(QKeySequence::Quit) ||
           event.keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q);
}

QuitKeyFilter::QuitKeyFilter(std::function<void()> onQuitKey, QObject* parent)
    : QObject(parent), onQuitKey_(std::move(onQuitKey)) {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

QuitKeyFilter::~QuitKeyFilter() {
    // The application object may be gone before the filter is, and then there is nothing to remove
    // it from.
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool QuitKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    // A key the focus widget ignores travels up to its parents: the first delivery is taken.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isQuitKey(*static_cast<QKeyEvent*>(event))) {
        if (onQuitKey_) {
            onQuitKey_();
        }
        // Swallowed even without a callback, so the key never reaches the widget.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tarvo::menu
