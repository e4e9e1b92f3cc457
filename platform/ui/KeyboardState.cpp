/*
 * Asks for the modifiers afresh on each call, and reports changes through a watcher the caller
 * owns.
 */
#include "platform/ui/KeyboardState.h"

#include "platform/x11/ModifierWatcher.h"

#include <QGuiApplication>

namespace plat::ui {

bool isAltKeyDown() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); }

std::unique_ptr<QObject> watchModifierKeys(std::function<void()> changed) {
    auto watcher = std::make_unique<x11::ModifierWatcher>();
    // The watcher is also the connection's context, so destroying it disconnects `changed`.
    QObject::connect(watcher.get(), &x11::ModifierWatcher::modifiersChanged, watcher.get(), std::move(changed));
    return watcher;
}

}  // namespace plat::ui
