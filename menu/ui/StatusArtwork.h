#pragma once

#include "menu/shell/StatusMenuController.h"

namespace tarvo::menu {

// The status item's icon ("MenuIcon") and the twelve frames of its spinner, each one turn of
// 30 degrees further, drawn from our own artwork at the sizes trays ask for. Needs the GUI
// application object.
StatusIcons statusIcons();

}  // namespace tarvo::menu
