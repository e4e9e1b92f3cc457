#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace plat::x11 {

// A normal application window that is on screen now.
struct ListedWindow {
    std::uint32_t id = 0;  // the client window's XID
    QString title;         // _NET_WM_NAME, else WM_NAME
    QString appName;       // the class part of WM_CLASS, else the owning process's name
    bool operator==(const ListedWindow&) const = default;
};

// The capturable windows of the X display (empty: $DISPLAY), front to back:
// the window manager's stacking list (_NET_CLIENT_LIST_STACKING) when it keeps
// one, else the root's children. Only viewable InputOutput windows that are
// not override-redirect, of type normal or dialog (or none), not hidden, not
// kept above the others and on the current desktop (or on all) are listed;
// a window without a title or an application name is left out. No display
// gives an empty list.
std::vector<ListedWindow> capturableWindows(const QByteArray& displayName = {});

}  // namespace plat::x11
