#include "platform/x11/WindowList.h"

#include "platform/x11/XcbSupport.h"

#include <QFile>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

namespace plat::x11 {

namespace {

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
    kWmName,
    kWmPid,
    kUtf8String,
    kIcccmWmState,
    kAtomCount
};

constexpr std::array<const char*, kAtomCount> kAtomNames{"_NET_CLIENT_LIST_STACKING",
                                                         "_NET_CURRENT_DESKTOP",
                                                         "_NET_WM_DESKTOP",
                                                         "_NET_WM_STATE",
                                                         "_NET_WM_STATE_HIDDEN",
                                                         "_NET_WM_STATE_ABOVE",
                                                         "_NET_WM_WINDOW_TYPE",
                                                         "_NET_WM_WINDOW_TYPE_NORMAL",
                                                         "_NET_WM_WINDOW_TYPE_DIALOG",
                                                         "_NET_WM_NAME",
                                                         "_NET_WM_PID",
                                                         "UTF8_STRING",
                                                         "WM_STATE"};

// "All desktops" in _NET_WM_DESKTOP.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// Enough for any title or list; a longer value is cut, never a failure.
constexpr std::uint32_t kMaxPropertyWords = 1 << 20;

class WindowLister {
public:
    explicit WindowLister(xcb_connection_t* connection) : connection_(connection) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
        for (std::size_t i = 0; i < kAtomCount; ++i) {
            cookies[i] = requestAtom(connection, kAtomNames[i], false);
        }
        for (std::size_t i = 0; i < kAtomCount; ++i) {
            atoms_[i] = atomAnswer(connection, cookies[i]);
        }
    }

    std::vector<ListedWindow> list() {
        std::optional<std::uint32_t> currentDesktop;
        if (const auto desktop = property(root_, atoms_[kCurrentDesktop], XCB_ATOM_CARDINAL);
            desktop && !desktop->values32().empty()) {
            currentDesktop = desktop->values32().front();
        }
        std::vector<ListedWindow> windows;
        for (const xcb_window_t window : clientsFrontToBack()) {
            if (auto listed = describe(window, currentDesktop)) {
                windows.push_back(std::move(*listed));
            }
        }
        return windows;
    }

private:
    std::optional<WindowProperty> property(xcb_window_t window, xcb_atom_t name,
                                           xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
        return readProperty(connection_, window, name, type, kMaxPropertyWords);
    }

    bool hasProperty(xcb_window_t window, xcb_atom_t name) { return property(window, name).has_value(); }

    std::vector<xcb_window_t> children(xcb_window_t window) { return childWindows(connection_, window); }

    // The window manager's list, bottom to top, turned around; without a window
    // manager the root's children (also bottom to top), each replaced by the
    // client window inside it when it is a frame.
    std::vector<xcb_window_t> clientsFrontToBack() {
        std::vector<xcb_window_t> clients;
        if (const auto stacking = property(root_, atoms_[kClientListStacking], XCB_ATOM_WINDOW)) {
            const auto values = stacking->values32();
            clients.assign(values.begin(), values.end());
        } else {
            for (const xcb_window_t topLevel : children(root_)) {
                clients.push_back(clientOf(topLevel));
            }
        }
        std::reverse(clients.begin(), clients.end());
        return clients;
    }

    xcb_window_t clientOf(xcb_window_t topLevel) {
        if (hasProperty(topLevel, atoms_[kIcccmWmState])) {
            return topLevel;
        }
        std::deque<xcb_window_t> queue{topLevel};
        for (int visited = 0; !queue.empty() && visited < 64; ++visited) {
            const xcb_window_t window = queue.front();
            queue.pop_front();
            for (const xcb_window_t child : children(window)) {
                if (hasProperty(child, atoms_[kIcccmWmState])) {
                    return child;
                }
                queue.push_back(child);
            }
        }
        return topLevel;
    }

    bool isNormalWindow(xcb_window_t window) {
        const auto attributes = ownedReply(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
        return attributes && !attributes->override_redirect && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT &&
               attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    bool hasNormalType(xcb_window_t window) {
        const auto type = property(window, atoms_[kWmWindowType], XCB_ATOM_ATOM);
        const auto types = type ? type->values32() : std::vector<std::uint32_t>{};
        // The first type is the one the client prefers.
        return types.empty() || types.front() == atoms_[kWmWindowTypeNormal] ||
               types.front() == atoms_[kWmWindowTypeDialog];
    }

    bool isHiddenOrAbove(xcb_window_t window) {
        const auto state = property(window, atoms_[kWmState], XCB_ATOM_ATOM);
        const auto states = state ? state->values32() : std::vector<std::uint32_t>{};
        return std::any_of(states.begin(), states.end(), [this](std::uint32_t atom) {
            return atom == atoms_[kWmStateHidden] || atom == atoms_[kWmStateAbove];
        });
    }

    bool isOnDesktop(xcb_window_t window, std::optional<std::uint32_t> currentDesktop) {
        if (!currentDesktop) {
            return true;
        }
        const auto desktop = property(window, atoms_[kWmDesktop], XCB_ATOM_CARDINAL);
        const auto values = desktop ? desktop->values32() : std::vector<std::uint32_t>{};
        return values.empty() || values.front() == *currentDesktop || values.front() == kAllDesktops;
    }

    std::optional<QString> title(xcb_window_t window) {
        if (const auto name = property(window, atoms_[kWmName], atoms_[kUtf8String])) {
            return QString::fromUtf8(name->bytes);
        }
        const auto name = property(window, XCB_ATOM_WM_NAME);
        if (!name || name->format != 8) {
            return std::nullopt;
        }
        return name->type == atoms_[kUtf8String] ? QString::fromUtf8(name->bytes) : QString::fromLatin1(name->bytes);
    }

    std::optional<QString> appName(xcb_window_t window) {
        if (const auto wmClass = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
            // "instance\0class\0"
            const QList<QByteArray> parts = wmClass->bytes.split('\0');
            if (parts.size() >= 2 && !parts[1].isEmpty()) {
                return QString::fromLatin1(parts[1]);
            }
        }
        const auto pid = property(window, atoms_[kWmPid], XCB_ATOM_CARDINAL);
        const auto values = pid ? pid->values32() : std::vector<std::uint32_t>{};
        if (values.empty() || values.front() == 0) {
            return std::nullopt;
        }
        QFile comm(QStringLiteral("/proc/%1/comm").arg(values.front()));
        if (!comm.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        const QString name = QString::fromUtf8(comm.read(256)).trimmed();
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    }

    std::optional<ListedWindow> describe(xcb_window_t window, std::optional<std::uint32_t> currentDesktop) {
        if (!isNormalWindow(window) || !hasNormalType(window) || isHiddenOrAbove(window) ||
            !isOnDesktop(window, currentDesktop)) {
            return std::nullopt;
        }
        auto windowTitle = title(window);
        auto application = appName(window);
        if (!windowTitle || !application) {
            return std::nullopt;
        }
        return ListedWindow{window, std::move(*windowTitle), std::move(*application)};
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    std::array<xcb_atom_t, kAtomCount> atoms_{};
};

}  // namespace

std::vector<ListedWindow> capturableWindows(const QByteArray& displayName) {
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr), &xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection.get())) {
        return {};
    }
    return WindowLister(connection.get()).list();
}

}  // namespace plat::x11
