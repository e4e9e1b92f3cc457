#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace plat::x11 {

// A top-level window as the window manager names it in _NET_ACTIVE_WINDOW, with
// the process that owns it (_NET_WM_PID) when the window says so.
struct ActiveWindowInfo {
    std::uint32_t window = 0;
    std::optional<std::uint32_t> pid;

    friend bool operator==(const ActiveWindowInfo&, const ActiveWindowInfo&) = default;
};

// The window manager's idea of which window is in front, and the request to
// bring another one forward, through EWMH on a connection of our own.
//
// Without a window manager (a bare X server) nothing sets _NET_ACTIVE_WINDOW:
// there is no active window, and an activation request is sent all the same
// (nobody acts on it).
class ActiveWindow {
public:
    // A connection to the display named (none: $DISPLAY); none when the X
    // server cannot be reached.
    static std::unique_ptr<ActiveWindow> connect(const std::optional<QString>& displayName = std::nullopt);

    ~ActiveWindow();
    ActiveWindow(const ActiveWindow&) = delete;
    ActiveWindow& operator=(const ActiveWindow&) = delete;

    // _NET_ACTIVE_WINDOW of the root window and that window's _NET_WM_PID;
    // none when no window is active (the property is missing, empty or None).
    std::optional<ActiveWindowInfo> current() const;
    // The _NET_WM_PID of a window; none when it has none or does not exist.
    std::optional<std::uint32_t> pidOf(std::uint32_t window) const;
    // Asks the window manager to activate the window: a _NET_ACTIVE_WINDOW
    // client message to the root window with source indication 2 (a pager or
    // task bar, acting for the user). False when it could not be sent.
    bool requestActivation(std::uint32_t window) const;

    // Whether the screen can be read: a 1x1 GetImage of the root window
    // succeeds. X11 has no permission gate, so this is what "screen recording
    // is allowed" means here.
    bool canReadScreen() const;

    std::uint32_t rootWindow() const { return root_; }

private:
    ActiveWindow(xcb_connection_t* connection, std::uint32_t root);
    std::uint32_t atom(const char* name) const;

    xcb_connection_t* connection_;
    std::uint32_t root_;
};

}  // namespace plat::x11
