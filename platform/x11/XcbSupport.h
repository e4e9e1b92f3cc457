#pragma once

// Internal to platform/x11: connections, owned replies, atoms, and reading window properties and
// the window tree. Every listing, the active-window reader and the grabber read the server
// through these, so each limit and each reading rule exists once.

#include "platform/x11/OnScreenWindows.h"
#include "platform/x11/XcbOwned.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace plat::x11 {

// A connection to the display named (empty: $DISPLAY) and the screen it names. xcb always
// answers with a connection object, also a failed one; check `isUsable()`.
struct DisplayConnection {
    Connection connection;
    int screenNumber = 0;
    xcb_screen_t* screen = nullptr;  // none when the server has no such screen

    bool isUsable() const { return connection && !xcb_connection_has_error(connection.get()) && screen; }
};
DisplayConnection connectToDisplay(const QByteArray& displayName);

// The display's name for messages: `displayName`, else $DISPLAY.
QString displayText(const QByteArray& displayName);

// Asks for the atom `name`; with `onlyIfExists` an atom nobody made yet answers XCB_ATOM_NONE.
// Readers ask only for existing atoms: a property nobody could have set needs no atom made.
xcb_intern_atom_cookie_t requestAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists);
// The atom a requestAtom() answered; XCB_ATOM_NONE when the server gave none.
xcb_atom_t atomAnswer(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie);

// Any client can put properties of any length on its windows, and the window manager's lists on
// the root grow with the windows open. A property is read up to 65536 32-bit words (256 KiB):
// 65536 windows in a list, or a title of 256 KiB, far beyond any real one. A longer value is cut
// there, never refused, and no client can make a listing allocate more than that per property.
constexpr std::uint32_t kMaxPropertyWords = 1 << 16;

// A window property as the server holds it.
struct WindowProperty {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    QByteArray bytes;

    // The values of a format-32 property; empty for any other format.
    std::vector<std::uint32_t> values32() const;
    // The first value of a format-32 property.
    std::optional<std::uint32_t> firstValue32() const;
};

// The property `name` of `window` (at most `maxWords` 32-bit words of it); nullopt when `name` is
// None, the property is missing or, with a `type` other than any, of another type.
std::optional<WindowProperty> readProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                           xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY,
                                           std::uint32_t maxWords = kMaxPropertyWords);

// The first 32-bit value of a property of type `type` (one word read); nullopt when it is missing,
// of another type or format, or empty.
std::optional<std::uint32_t> readValue32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type);

// The children of `window`, bottom to top; empty when it has none or is gone.
std::vector<xcb_window_t> childWindows(xcb_connection_t* connection, xcb_window_t window);

// What a client says about itself on its window, read the same way for every listing. Interns the
// atoms it reads once, only where they exist already.
class ClientWindowReader {
public:
    explicit ClientWindowReader(xcb_connection_t* connection);

    // A window manager's frame nests the client a window or two deep; the search stops after this
    // many windows so that a top-level with a large tree below it costs a bounded number of
    // round trips.
    static constexpr int kMaxWindowsSearched = 64;

    // The window that carries the client's properties: the top-level itself when it has WM_STATE
    // (or no window could have it), else the first descendant, breadth first, that has it; the
    // top-level when none within kMaxWindowsSearched does.
    xcb_window_t clientOf(xcb_window_t topLevel) const;
    // _NET_WM_NAME (UTF8_STRING, 8 bits), else WM_NAME (8 bits: UTF-8 when typed UTF8_STRING, else
    // Latin-1, which ICCCM's STRING is); nullopt when neither is there.
    std::optional<QString> title(xcb_window_t window) const;
    // The class part of WM_CLASS ("instance\0class\0", STRING, 8 bits), possibly empty; nullopt
    // when the property is missing or has no class part.
    std::optional<QString> className(xcb_window_t window) const;
    // _NET_WM_PID.
    std::optional<std::uint32_t> processId(xcb_window_t window) const;
    // _NET_WM_WINDOW_TYPE's first atom.
    WindowType windowType(xcb_window_t window) const;

private:
    xcb_connection_t* connection_;
    xcb_atom_t wmState_ = XCB_NONE;
    xcb_atom_t netWmName_ = XCB_NONE;
    xcb_atom_t netWmPid_ = XCB_NONE;
    xcb_atom_t utf8String_ = XCB_NONE;
    xcb_atom_t netWmWindowType_ = XCB_NONE;
    xcb_atom_t netWmWindowTypeNormal_ = XCB_NONE;
    xcb_atom_t netWmWindowTypeDialog_ = XCB_NONE;
};

}  // namespace plat::x11
