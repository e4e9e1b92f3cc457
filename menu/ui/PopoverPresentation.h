#pragma once

#include "menu/shell/PopoverPresenter.h"
#include "menu/ui/ModifierKeyMonitor.h"

namespace tarvo::menu {

// How every view under the status item is shown: in a new popover with a new Option-key monitor
// in the view's environment (starting from the key's state now), stopped when the popover
// closes; anchored to the item, 400 points wide and as tall as the view fits. Only the main menu's
// monitor polls, once the popover is shown. A popover the user opened becomes the active window;
// a card that opens by itself is shown without taking the keyboard.
class PopoverPresentation : public PopoverPresenter {
public:
    // The key's state and its changes come from `isOptionDown` and `watch` (the X server when
    // neither is given; see ModifierKeyMonitor).
    explicit PopoverPresentation(ModifierKeyMonitor::KeyState isOptionDown = {},
                                 ModifierKeyMonitor::KeyWatch watch = {});

    PopoverWrapper* present(const RootView& view, PopoverOpening opening, const QRect& anchor) override;

    // The monitor a popover made here hands its view.
    static ModifierKeyMonitor* monitorOf(const PopoverWrapper& popover);

private:
    ModifierKeyMonitor::KeyState isOptionDown_;
    ModifierKeyMonitor::KeyWatch watch_;
};

}  // namespace tarvo::menu
