/*
 * Finds the window in front and brings windows forward, using one X11 connection for the desktop
 * and Qt for this program's own widgets. connection() opens it on first use, and its callers treat
 * null as nothing in front or no request made. Process ids link the two views: a window counts as
 * this program's when its pid equals this process's, and a window without a pid does not.
 */
#include "video/shell/DesktopWorkspace.h"

#include "platform/x11/ActiveWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace tarvo::video {

Workspace::~Workspace() = default;

DesktopWorkspace::DesktopWorkspace() = default;
DesktopWorkspace::~DesktopWorkspace() = default;

plat::x11::ActiveWindow* DesktopWorkspace::connection() {
    // The flag is set whatever connect() returns, so a failed attempt is not repeated and later
    // calls get null at once.
    if (!triedToConnect_) {
        triedToConnect_ = true;
        connection_ = plat::x11::ActiveWindow::connect();
    }
    return connection_.get();
}

std::optional<RunningApplication> DesktopWorkspace::frontmostApplication() {
    auto* x11 = connection();
    if (!x11) {
        return std::nullopt;
    }
    const auto active = x11->current();
    if (!active) {
        return std::nullopt;
    }
    RunningApplication application{active->window, std::nullopt};
    if (active->pid) {
        application.pid = std::int64_t(*active->pid);
    }
    return application;
}

bool DesktopWorkspace::activate(const RunningApplication& application) {
    auto* x11 = connection();
    return x11 && x11->requestActivation(application.window);
}

bool DesktopWorkspace::isThisApplication(const RunningApplication& application) {
    return application.pid && *application.pid == QCoreApplication::applicationPid();
}

bool DesktopWorkspace::isThisApplicationActive() {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        return true;
    }
    const auto front = frontmostApplication();
    return front && isThisApplication(*front);
}

void DesktopWorkspace::activateThisApplication() {
    // Top-level widgets need a QApplication; with a plain QGuiApplication or none there is nothing
    // to raise.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return;
    }
    auto* x11 = connection();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) {
            continue;
        }
        widget->raise();
        widget->activateWindow();
        // winId() is an X11 window id only on Qt's xcb platform.
        if (x11 && QGuiApplication::platformName() == QLatin1String("xcb")) {
            x11->requestActivation(std::uint32_t(widget->winId()));
        }
    }
}

}  // namespace tarvo::video
