#include "platform/x11/OnScreenWindows.h"

#include "platform/x11/XcbSupport.h"

#include <xcb/xcb.h>

#include <QList>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

namespace plat::x11 {

namespace {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// Enough for any title; a longer one is cut.
constexpr std::uint32_t kMaxPropertyWords = 1 << 16;
// How far below a frame the client may sit; frames nest a window or two deep in practice.
constexpr int kMaxWindowsSearched = 64;

class OnScreenLister {
public:
    explicit OnScreenLister(xcb_connection_t* connection, int screenNumber) : connection_(connection) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        root_ = screens.rem > 0 ? screens.data->root : XCB_NONE;
        const auto wmState = requestAtom(connection, "WM_STATE", true);
        const auto netWmName = requestAtom(connection, "_NET_WM_NAME", true);
        const auto netWmPid = requestAtom(connection, "_NET_WM_PID", true);
        const auto utf8 = requestAtom(connection, "UTF8_STRING", true);
        wmState_ = atomAnswer(connection, wmState);
        netWmName_ = atomAnswer(connection, netWmName);
        netWmPid_ = atomAnswer(connection, netWmPid);
        utf8String_ = atomAnswer(connection, utf8);
    }

    std::vector<OnScreenWindow> list() {
        if (root_ == XCB_NONE) {
            return {};
        }
        std::vector<xcb_window_t> topLevels = children(root_);
        // The tree lists bottom to top.
        std::reverse(topLevels.begin(), topLevels.end());

        // Ask for every window's attributes and geometry at once: one round trip, not two per window.
        std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
        std::vector<xcb_get_geometry_cookie_t> geometryCookies;
        for (const xcb_window_t window : topLevels) {
            attributeCookies.push_back(xcb_get_window_attributes(connection_, window));
            geometryCookies.push_back(xcb_get_geometry(connection_, window));
        }
        std::vector<OnScreenWindow> windows;
        for (std::size_t i = 0; i < topLevels.size(); ++i) {
            const auto attributes =
                ownedReply(xcb_get_window_attributes_reply(connection_, attributeCookies[i], nullptr));
            const auto geometry = ownedReply(xcb_get_geometry_reply(connection_, geometryCookies[i], nullptr));
            // A window can vanish between the tree and these answers.
            if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
                attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                continue;
            }
            OnScreenWindow window;
            window.id = topLevels[i];
            window.clientId = clientOf(topLevels[i]);
            window.overrideRedirect = attributes->override_redirect != 0;
            // Root children report their position in root coordinates; the frame includes the border.
            const int border = geometry->border_width;
            window.frame = QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
            window.processId = processId(window.clientId);
            window.title = title(window.clientId);
            window.className = className(window.clientId);
            windows.push_back(std::move(window));
        }
        return windows;
    }

private:
    std::optional<WindowProperty> property(xcb_window_t window, xcb_atom_t name,
                                           xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
        return readProperty(connection_, window, name, type, kMaxPropertyWords);
    }

    std::vector<xcb_window_t> children(xcb_window_t window) { return childWindows(connection_, window); }

    // The window that carries the client's properties: the top-level itself, or for a window
    // manager's frame the first descendant (breadth first) that has WM_STATE.
    xcb_window_t clientOf(xcb_window_t topLevel) {
        if (wmState_ == XCB_NONE || property(topLevel, wmState_)) {
            return topLevel;
        }
        std::deque<xcb_window_t> queue{topLevel};
        for (int visited = 0; !queue.empty() && visited < kMaxWindowsSearched; ++visited) {
            const xcb_window_t window = queue.front();
            queue.pop_front();
            for (const xcb_window_t child : children(window)) {
                if (property(child, wmState_)) {
                    return child;
                }
                queue.push_back(child);
            }
        }
        return topLevel;
    }

    std::optional<std::int64_t> processId(xcb_window_t window) {
        const auto pid = property(window, netWmPid_, XCB_ATOM_CARDINAL);
        if (!pid || pid->format != 32 || pid->bytes.size() < 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        std::memcpy(&value, pid->bytes.constData(), sizeof value);
        return value;
    }

    std::optional<QString> title(xcb_window_t window) {
        if (utf8String_ != XCB_NONE) {
            if (const auto name = property(window, netWmName_, utf8String_); name && name->format == 8) {
                return QString::fromUtf8(name->bytes);
            }
        }
        const auto name = property(window, XCB_ATOM_WM_NAME);
        if (!name || name->format != 8) {
            return std::nullopt;
        }
        // ICCCM allows STRING (Latin-1); clients also put UTF-8 here.
        return name->type == utf8String_ ? QString::fromUtf8(name->bytes) : QString::fromLatin1(name->bytes);
    }

    std::optional<QString> className(xcb_window_t window) {
        const auto wmClass = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        if (!wmClass || wmClass->format != 8) {
            return std::nullopt;
        }
        // "instance\0class\0"
        const QList<QByteArray> parts = wmClass->bytes.split('\0');
        if (parts.size() < 2) {
            return std::nullopt;
        }
        return QString::fromLatin1(parts[1]);
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t wmState_ = XCB_NONE;
    xcb_atom_t netWmName_ = XCB_NONE;
    xcb_atom_t netWmPid_ = XCB_NONE;
    xcb_atom_t utf8String_ = XCB_NONE;
};

}  // namespace

std::vector<OnScreenWindow> onScreenWindows(const QByteArray& displayName) {
    int screenNumber = 0;
    const Connection connection(xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber),
                                &xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection.get())) {
        return {};
    }
    return OnScreenLister(connection.get(), screenNumber).list();
}

}  // namespace plat::x11
