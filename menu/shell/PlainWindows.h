#pragma once

class QWidget;

namespace tarvo::menu {

// Tarvo Menu's plain windows (the onboarding and hint windows, the acknowledgements window), as
// opposed to popovers and alerts: the windows the quit key closes instead of quitting.
void markAsPlainWindow(QWidget& window);
bool isPlainWindow(const QWidget& window);
// Closes every plain window that is open.
void closePlainWindows();

}  // namespace tarvo::menu
