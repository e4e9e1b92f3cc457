#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace plat::x11 {

// What a client says its window is: the first (preferred) entry of _NET_WM_WINDOW_TYPE.
enum class WindowType {
    unspecified,  // no type given
    normal,
    dialog,
    other,  // a dock, the desktop, a menu, a tooltip, a notification, a splash screen, …
};

// A window that is on screen now, as the capture layer sees it: every viewable top-level window,
// override-redirect ones (menus, overlays) included. `id` is the root's child that holds it (a
// window manager's frame, or the window itself), which is what the screen grabber paints over;
// `clientId` is the window carrying the properties (the same as `id` without a window manager).
// Each property is optional, so "missing" stays distinct from "empty".
struct OnScreenWindow {
    std::uint32_t id = 0;
    std::uint32_t clientId = 0;
    std::optional<std::int64_t> processId;  // _NET_WM_PID
    std::optional<QString> title;           // _NET_WM_NAME, else WM_NAME
    std::optional<QString> className;       // the class part of WM_CLASS
    QRect frame;                            // root coordinates, pixels
    bool overrideRedirect = false;
    WindowType type = WindowType::unspecified;  // the client's _NET_WM_WINDOW_TYPE
    bool operator==(const OnScreenWindow&) const = default;
};

// Front to back. No display gives an empty list.
std::vector<OnScreenWindow> onScreenWindows(const QByteArray& displayName = {});

}  // namespace plat::x11
