#pragma once

namespace plat::ui {

// Whether an Alt key (the Option key of the product's texts) is held down now. On X11 the X server
// is asked, so the answer is live even while none of the program's windows has the keyboard.
bool isAltKeyDown();

}  // namespace plat::ui
