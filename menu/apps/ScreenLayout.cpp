/*
 * Takes a snapshot of the screens as bare addresses, so that later lookups compare identities and
 * need no live QScreen.
 */
#include "menu/apps/ScreenLayout.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace tarvo::menu {
namespace {

QScreen* mainScreen() {
    if (const QWindow* focused = QGuiApplication::focusWindow(); focused && focused->screen()) {
        return focused->screen();
    }
    // screenAt answers null when no screen holds the point, hence the last fallback.
    if (QScreen* underCursor = QGuiApplication::screenAt(QCursor::pos())) {
        return underCursor;
    }
    return QGuiApplication::primaryScreen();
}

}  // namespace

ScreenLayout currentScreenLayout() {
    // The cast fails both without an application object and with a console-only QCoreApplication.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return {};
    }
    ScreenLayout layout;
    for (const QScreen* screen : QGuiApplication::screens()) {
        layout.screens.push_back(screen);
    }
    layout.mainScreen = mainScreen();
    return layout;
}

}  // namespace tarvo::menu
