#include "platform/ui/KeyboardState.h"

#include <QGuiApplication>

namespace plat::ui {

bool isAltKeyDown() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); }

}  // namespace plat::ui
