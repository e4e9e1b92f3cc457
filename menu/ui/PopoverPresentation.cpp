/*
 * Wires a new popover to its own key monitor and its view, shows it and hands it to the caller.
 */
#include "menu/ui/PopoverPresentation.h"

#include <utility>

namespace tarvo::menu {

PopoverPresentation::PopoverPresentation(ModifierKeyMonitor::KeyState isOptionDown, ModifierKeyMonitor::KeyWatch watch)
    : isOptionDown_(std::move(isOptionDown)), watch_(std::move(watch)) {}

PopoverWrapper* PopoverPresentation::present(const RootView& view, PopoverOpening opening, const QRect& anchor) {
    auto* popover = new PopoverWrapper(opening);
    // The popover's child: it lives exactly as long as the popover.
    auto* monitor = new ModifierKeyMonitor(isOptionDown_, watch_, popover);
    // Set before the popover is shown, so even an early close stops the monitor.
    popover->onDidClose = [monitor] { monitor->stopMonitoring(); };
    popover->setAnchor(anchor);
    popover->setRootView(view.make ? view.make(*monitor) : nullptr);
    popover->show();
    // The visibility test keeps the monitor from starting for a popover that did not stay open.
    if (view.kind == RootView::Kind::mainMenu && popover->isVisible()) monitor->startMonitoring();
    if (opening != PopoverOpening::byItself) {
        popover->raise();
        popover->activateWindow();
    }
    return popover;
}

// Looks at direct children only, so a monitor deeper inside the view is not picked up.
ModifierKeyMonitor* PopoverPresentation::monitorOf(const PopoverWrapper& popover) {
    return popover.findChild<ModifierKeyMonitor*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace tarvo::menu
