/*
 * Lists application windows by taking the stacking order from the X server and testing each
 * window's attributes and properties in turn. capturableWindows() opens a connection for the one
 * call; the lister on it resolves its atoms first, because the property reads take their names
 * from them. The tests are separate round trips, not one snapshot: a window that closes before its
 * title is read is dropped.
 */
#include "platform/x11/WindowList.h"

#include "platform/x11/XcbSupport.h"

#include <QFile>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <optional>

namespace plat::x11 {

namespace {

// Each value indexes both kAtomNames and atoms_, so the names must keep this order and kAtomCount
// must stay last. A value added without its name would leave a null pointer at the end of
// kAtomNames, which requestAtom() passes to strlen.
enum AtomName {
    kClientListStacking,
    kCurrentDesktop,
    kWmDesktop,
    kWmState,
    kWmStateHidden,
    kWmStateAbove,
    kWmWindowType,
    kWmWindowTypeNormal,
    kWmWindowTypeDialog,
    kAtomCount
};

constexpr std::array<const char*, kAtomCount> kAtomNames{
    "_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP", "_NET_WM_DESKTOP",     "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",      "_NET_WM_STATE_ABOVE",  "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG"};

// "All desktops" in _NET_WM_DESKTOP.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// /proc/<pid>/comm holds at most 16 bytes; anything longer is not a process name.
constexpr qint64 kMaxProcessNameBytes = 256;

class WindowLister {
public:
    WindowLister(xcb_connection_t* connection, xcb_window_t root)
        : connection_(connection), root_(root), clients_(connection) {
        // All nine requests go out before the first answer is awaited, so they share about one
        // round trip; asking and waiting in one loop would cost nine.
        std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
        for (std::size_t i = 0; i < kAtomCount; ++i) {
            cookies[i] = requestAtom(connection, kAtomNames[i], true);
        }
        for (std::size_t i = 0; i < kAtomCount; ++i) {
            atoms_[i] = atomAnswer(connection, cookies[i]);
        }
    }

    std::vector<ListedWindow> list() {
        // Read once, so that every window is compared with the same desktop even if the user
        // switches during the listing.
        const std::optional<std::uint32_t> currentDesktop =
            readValue32(connection_, root_, atoms_[kCurrentDesktop], XCB_ATOM_CARDINAL);
        std::vector<ListedWindow> windows;
        for (const xcb_window_t window : clientsFrontToBack()) {
            if (auto listed = describe(window, currentDesktop)) {
                windows.push_back(std::move(*listed));
            }
        }
        return windows;
    }

private:
    std::vector<std::uint32_t> values(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        const auto property = readProperty(connection_, window, name, type);
        return property ? property->values32() : std::vector<std::uint32_t>{};
    }

    // The window manager's list, bottom to top, turned around; without a window
    // manager the root's children (also bottom to top), each replaced by the
    // client window inside it when it is a frame.
    std::vector<xcb_window_t> clientsFrontToBack() {
        std::vector<xcb_window_t> clients;
        // The property's presence decides, not its content: a window manager that publishes an
        // empty list gives no windows, and the root's children are not tried.
        if (const auto stacking = readProperty(connection_, root_, atoms_[kClientListStacking], XCB_ATOM_WINDOW)) {
            const auto values = stacking->values32();
            clients.assign(values.begin(), values.end());
        } else {
            for (const xcb_window_t topLevel : childWindows(connection_, root_)) {
                clients.push_back(clients_.clientOf(topLevel));
            }
        }
        std::reverse(clients.begin(), clients.end());
        return clients;
    }

    bool isNormalWindow(xcb_window_t window) {
        const auto attributes = ownedReply(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
        // Viewable means that the window and all its ancestors are mapped, so a client inside an
        // unmapped frame fails too. A window that is already gone has no reply and counts as not
        // normal.
        return attributes && !attributes->override_redirect && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
               attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    bool hasNormalType(xcb_window_t window) {
        // An atom that does not exist is stored as XCB_NONE, so without the check for it a first
        // type of 0 would match a missing atom. Later types are ignored: a dock type followed by
        // normal is refused.
        const auto types = values(window, atoms_[kWmWindowType], XCB_ATOM_ATOM);
        // The first type is the one the client prefers.
        return types.empty() || (types.front() != XCB_NONE && (types.front() == atoms_[kWmWindowTypeNormal] ||
                                                               types.front() == atoms_[kWmWindowTypeDialog]));
    }

    bool isHiddenOrAbove(xcb_window_t window) {
        const auto states = values(window, atoms_[kWmState], XCB_ATOM_ATOM);
        return std::any_of(states.begin(), states.end(), [this](std::uint32_t atom) {
            return atom != XCB_NONE && (atom == atoms_[kWmStateHidden] || atom == atoms_[kWmStateAbove]);
        });
    }

    bool isOnDesktop(xcb_window_t window, std::optional<std::uint32_t> currentDesktop) {
        // With current desktop 1, a window on 1 or on 0xFFFFFFFF passes and one on 0 fails. If
        // either side publishes no desktop, the window passes.
        if (!currentDesktop) {
            return true;
        }
        const auto desktop = readValue32(connection_, window, atoms_[kWmDesktop], XCB_ATOM_CARDINAL);
        return !desktop || *desktop == *currentDesktop || *desktop == kAllDesktops;
    }

    // The class part of WM_CLASS, else the name of the process the window says it belongs to.
    std::optional<QString> appName(xcb_window_t window) {
        // An empty class part is treated like a missing one and falls through to the process name.
        if (auto className = clients_.className(window); className && !className->isEmpty()) {
            return className;
        }
        const auto pid = clients_.processId(window);
        if (!pid || *pid == 0) {
            return std::nullopt;
        }
        QFile comm(QStringLiteral("/proc/%1/comm").arg(*pid));
        if (!comm.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        // The kernel ends comm with a newline, which trimmed() removes: "xterm\n" becomes "xterm".
        const QString name = QString::fromUtf8(comm.read(kMaxProcessNameBytes)).trimmed();
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    }

    std::optional<ListedWindow> describe(xcb_window_t window, std::optional<std::uint32_t> currentDesktop) {
        // The tests stop at the first that refuses the window, which saves the round trips of the
        // rest and of the title and name reads below.
        if (!isNormalWindow(window) || !hasNormalType(window) || isHiddenOrAbove(window) ||
            !isOnDesktop(window, currentDesktop)) {
            return std::nullopt;
        }
        auto windowTitle = clients_.title(window);
        auto application = appName(window);
        // Only a missing title refuses the window; a title that is present but empty is kept.
        if (!windowTitle || !application) {
            return std::nullopt;
        }
        return ListedWindow{window, std::move(*windowTitle), std::move(*application)};
    }

    // Borrowed, as is the copy in clients_: the connection must outlive the lister.
    xcb_connection_t* connection_;
    xcb_window_t root_;
    ClientWindowReader clients_;
    std::array<xcb_atom_t, kAtomCount> atoms_{};
};

}  // namespace

std::vector<ListedWindow> capturableWindows(const QByteArray& displayName) {
    const DisplayConnection display = connectToDisplay(displayName);
    if (!display.isUsable()) {
        return {};
    }
    // The lister is a temporary that ends before `display` closes the connection, and the returned
    // windows own their strings, so nothing in the result refers to the connection.
    return WindowLister(display.connection.get(), display.screen->root).list();
}

}  // namespace plat::x11
