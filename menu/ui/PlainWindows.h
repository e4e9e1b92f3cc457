#pragma once

#include <QList>
#include <QWidget>

namespace tarvo::menu {

// Tarvo Menu's plain windows: the windows of its own that the user closes like any window (the
// onboarding windows, the acknowledgements), as opposed to the popover and its cards. Ctrl+Q never
// ends Tarvo Menu: it closes the plain windows and leaves the program running in the tray.

// Marks a top-level widget as a plain window and gives it the Ctrl+Q shortcut, which closes every
// plain window that is open (closePlainWindows). Windows that are not marked keep any Ctrl+Q of
// their own; nothing else should bind Ctrl+Q on a plain window (two bindings of one key in one
// window cancel each other).
void markAsPlainWindow(QWidget& window);
bool isPlainWindow(const QWidget& window);
// The plain windows shown now, in the order of QApplication::topLevelWidgets().
QList<QWidget*> openPlainWindows();
// Closes every plain window shown now; answers how many it closed.
int closePlainWindows();

}  // namespace tarvo::menu
