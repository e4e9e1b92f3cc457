#pragma once

// The tests' one X client: a connection of its own to an X server, atoms, window properties,
// windows and the user's input (XTest), with every xcb reply owned. Tests make windows with it,
// play the window manager (root properties, substructure redirection, client messages), look at
// windows another process made and type or click into them. The capture scene program is built on
// it too.

#include "platform/x11/XcbOwned.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::test::x11 {

// xcb's replies, errors and events, owned as the product owns them.
template <typename Reply>
using Owned = plat::x11::XcbReply<Reply>;

template <typename Reply>
Owned<Reply> own(Reply* reply) {
    return plat::x11::ownedReply(reply);
}

// A window property as the server holds it.
struct Property {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    QByteArray bytes;
};

class XClient {
public:
    // Connects to `display` (empty: $DISPLAY) and its default screen.
    explicit XClient(const QByteArray& display = {});
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool isConnected() const { return screen_ != nullptr; }
    xcb_connection_t* connection() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }

    // The atom `name`, made when the server has none yet; remembered per client.
    xcb_atom_t atom(std::string_view name);

    // Replaces a property with 8-bit `bytes`, or with 32-bit `values`.
    void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::string_view bytes);
    void setValues(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::vector<std::uint32_t>& values);
    // What an application says about its window: its title as UTF-8 (_NET_WM_NAME), and its
    // instance and class names (WM_CLASS, each ended by a zero byte).
    void setTitle(xcb_window_t window, std::string_view utf8);
    void setClass(xcb_window_t window, std::string_view instance, std::string_view appClass);
    // A property of `window` (any type, or only `type`), up to 256 KiB, more than any test sets;
    // nullopt when it is missing or of another type.
    std::optional<Property> property(xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) const;
    // The bytes of an 8-bit property.
    std::optional<QByteArray> text(xcb_window_t window, xcb_atom_t property) const;
    // The first value of a 32-bit property of `type`.
    std::optional<std::uint32_t> value32(xcb_window_t window, xcb_atom_t property,
                                         xcb_atom_t type = XCB_ATOM_CARDINAL) const;

    // An InputOutput window filled with `rgb` (0xRRGGBB) by the server itself, not mapped.
    xcb_window_t createWindow(const QRect& frame, std::uint32_t rgb = 0, xcb_window_t parent = XCB_NONE,
                              bool overrideRedirect = false, std::uint16_t border = 0);
    // The same, mapped; returns once the server has mapped it.
    xcb_window_t showWindow(const QRect& frame, std::uint32_t rgb, xcb_window_t parent = XCB_NONE);
    // A mapped window of depth 32 (a translucent one) filled with `argb`, premultiplied; none when
    // the screen has no such visual.
    xcb_window_t showTranslucentWindow(const QRect& frame, std::uint32_t argb);
    void map(xcb_window_t window);
    // Puts `window` above its siblings.
    void raise(xcb_window_t window);

    // The children of `window`, bottom to top.
    std::vector<xcb_window_t> children(xcb_window_t window) const;
    bool isViewable(xcb_window_t window) const;
    // Whether `window` bypasses the window manager (menus, overlays); false when it is gone.
    bool isOverrideRedirect(xcb_window_t window) const;
    // The window's size and position in its parent; nullopt when it is gone.
    std::optional<QRect> geometry(xcb_window_t window) const;
    // What a window manager sends when the user closes `window` (WM_DELETE_WINDOW).
    void closeWindow(xcb_window_t window);

    // Playing the window manager: takes the root's substructure redirection (only one client may
    // hold it), so that requests to map or activate windows come to this client.
    bool redirectRootSubstructure();
    // The next client message that reaches this client, waiting for it until `timeout`.
    std::optional<xcb_client_message_event_t> nextClientMessage(std::chrono::milliseconds timeout);

    // The user's pointer and keys, through XTest; each returns once the server has carried it out.
    void movePointer(const QPoint& point);
    void pressButton(std::uint8_t button);
    void releaseButton(std::uint8_t button);
    void click(const QPoint& point);
    // Presses and releases the key that makes `keysym`; false when the keyboard has none.
    bool typeKey(std::uint32_t keysym);
    // The same key held down, and let go; false when the keyboard has none.
    bool pressKey(std::uint32_t keysym);
    bool releaseKey(std::uint32_t keysym);
    // The window that has the input focus: a window, or XCB_NONE / XCB_INPUT_FOCUS_POINTER_ROOT.
    xcb_window_t inputFocus() const;

    // Returns once the server has carried out every request sent so far.
    void sync();

private:
    // One XTest key event (press or release) for the key that makes `keysym`.
    bool fakeKey(std::uint8_t type, std::uint32_t keysym);

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    std::map<std::string, xcb_atom_t, std::less<>> atoms_;
};

}  // namespace tarvo::test::x11
