#include "menu/ui/ModifierKeyMonitor.h"

#include "platform/ui/KeyboardState.h"

#include <QTimer>

#include <utility>

namespace tarvo::menu {

ModifierKeyMonitor::ModifierKeyMonitor(KeyState isOptionDown, QObject* parent)
    : QObject(parent), isOptionDown_(isOptionDown ? std::move(isOptionDown) : KeyState(&plat::ui::isAltKeyDown)) {
    isOptionPressed_ = isOptionDown_();
}

void ModifierKeyMonitor::startMonitoring() {
    if (pollingTimer_ != nullptr) return;
    // A child: it ends with the monitor, so a monitor that goes away stops polling with it.
    pollingTimer_ = new QTimer(this);
    pollingTimer_->setTimerType(Qt::PreciseTimer);
    pollingTimer_->setInterval(kPollInterval);
    connect(pollingTimer_, &QTimer::timeout, this, &ModifierKeyMonitor::poll);
    pollingTimer_->start();
}

void ModifierKeyMonitor::stopMonitoring() {
    if (pollingTimer_ != nullptr) {
        // Later: this may run from the poll's own change signal.
        pollingTimer_->stop();
        pollingTimer_->deleteLater();
        pollingTimer_ = nullptr;
    }
    setOptionPressed(false);
}

void ModifierKeyMonitor::poll() { setOptionPressed(isOptionDown_()); }

void ModifierKeyMonitor::setOptionPressed(bool pressed) {
    if (pressed == isOptionPressed_) return;
    isOptionPressed_ = pressed;
    emit isOptionPressedChanged(pressed);
}

}  // namespace tarvo::menu
