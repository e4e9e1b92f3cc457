#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace plat::ui {

// Whether an Alt key (the Option key of the product's texts) is held down now. On X11 the X server
// is asked, so the answer is live even while none of the program's windows has the keyboard.
bool isAltKeyDown();

// Calls `changed` on this thread whenever the keyboard's modifiers change (then isAltKeyDown()
// may answer otherwise), for as long as the returned object lives; whichever window has the
// keyboard. Nothing else wakes it. On a display without the means to tell, it never calls.
std::unique_ptr<QObject> watchModifierKeys(std::function<void()> changed);

}  // namespace plat::ui
