#pragma once

#include "menu/shell/PopoverWrapper.h"
#include "menu/shell/Router.h"

#include <QRect>

namespace tarvo::menu {

// Puts a root view into a new popover: with an Option-key monitor of its own (polling only for
// the main menu, stopped when the popover closes), shown at the anchor and fitted to its view,
// and made the active window when the user opened it.
class PopoverPresenter {
public:
    virtual ~PopoverPresenter() = default;
    // The popover, shown; the caller owns it (and deletes it with deleteLater()).
    virtual PopoverWrapper* present(const RootView& view, PopoverOpening opening, const QRect& anchor) = 0;
};

}  // namespace tarvo::menu
