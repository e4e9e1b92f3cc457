#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

namespace tarvo::menu {

// Tarvo Menu's plain windows: the windows of its own that the user closes like any window (the
// onboarding windows, the acknowledgements), as opposed to the popover, its cards and alerts.
// The quit key never ends Tarvo Menu: pressed in any of its windows it closes the plain windows
// and leaves the program running in the tray (QuitKeyFilter below).

// Marks a top-level widget as a plain window. From then on Escape and the desktop's close-window
// key (closeWindowKeys) close it while it is the active window.
void markAsPlainWindow(QWidget& window);
bool isPlainWindow(const QWidget& window);
// The plain windows shown now, in the order of QApplication::topLevelWidgets().
QList<QWidget*> openPlainWindows();
// Closes every plain window shown now; answers how many it closed.
int closePlainWindows();

// The keys that close the active window on Linux desktops: Escape, Ctrl+W, and whatever else the
// platform's theme binds to closing a window (Ctrl+F4 on some), each once.
QList<QKeySequence> closeWindowKeys();

// The quit key of Linux desktops: Ctrl+Q, also where the platform's theme binds none (or another).
bool isQuitKey(const QKeyEvent& event);

// Catches the quit key in every window of the program while it exists (an application-wide event
// filter), swallows it and runs `onQuitKey` (the delegate's quit rule). This is the one binding of
// the key: no window binds Ctrl+Q itself, since a shortcut of a window's own would take the key
// before the filter sees it (and two shortcuts on one key in one window cancel each other).
class QuitKeyFilter final : public QObject {
public:
    explicit QuitKeyFilter(std::function<void()> onQuitKey, QObject* parent = nullptr);
    ~QuitKeyFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onQuitKey_;
};

}  // namespace tarvo::menu
