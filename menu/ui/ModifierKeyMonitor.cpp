#include "menu/ui/ModifierKeyMonitor.h"

#include "platform/ui/KeyboardState.h"

#include <utility>

namespace tarvo::menu {

ModifierKeyMonitor::ModifierKeyMonitor(KeyState isOptionDown, KeyWatch watch, QObject* parent)
    : QObject(parent),
      isOptionDown_(isOptionDown ? std::move(isOptionDown) : KeyState(&plat::ui::isAltKeyDown)),
      watch_(watch || isOptionDown ? std::move(watch) : KeyWatch(&plat::ui::watchModifierKeys)) {
    isOptionPressed_ = isOptionDown_();
}

ModifierKeyMonitor::~ModifierKeyMonitor() = default;

void ModifierKeyMonitor::startMonitoring() {
    if (monitoring_) return;
    monitoring_ = true;
    // The watch first, then the read: a change in between is not lost.
    if (watch_) watching_ = watch_([this] { read(); });
    read();
}

void ModifierKeyMonitor::stopMonitoring() {
    monitoring_ = false;
    if (watching_) {
        // Later: this may run from the watch's own call. A child meanwhile, so that it goes with
        // the monitor at the latest and never calls a monitor that is gone.
        QObject* watch = watching_.release();
        watch->setParent(this);
        watch->deleteLater();
    }
    setOptionPressed(false);
}

void ModifierKeyMonitor::read() {
    if (monitoring_) setOptionPressed(isOptionDown_());
}

void ModifierKeyMonitor::setOptionPressed(bool pressed) {
    if (pressed == isOptionPressed_) return;
    isOptionPressed_ = pressed;
    emit isOptionPressedChanged(pressed);
}

}  // namespace tarvo::menu
