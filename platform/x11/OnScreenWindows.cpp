/*
 * Takes a snapshot of a display's visible top-level windows, frontmost first. onScreenWindows
 * opens a connection for a single call and lends it to an OnScreenLister. The lister sends its
 * attribute and geometry requests for the whole window tree before it reads an answer, drops
 * windows that are gone or not visible, and asks ClientWindowReader for the properties of the
 * rest.
 */
#include "platform/x11/OnScreenWindows.h"

#include "platform/x11/XcbSupport.h"

#include <xcb/xcb.h>

#include <algorithm>

namespace plat::x11 {

namespace {

class OnScreenLister {
public:
    // Borrows the connection, which must stay open until list() has returned.
    OnScreenLister(xcb_connection_t* connection, xcb_window_t root)
        : connection_(connection), root_(root), clients_(connection) {}

    std::vector<OnScreenWindow> list() {
        std::vector<xcb_window_t> topLevels = childWindows(connection_, root_);
        // The tree lists bottom to top.
        std::reverse(topLevels.begin(), topLevels.end());

        // Ask for every window's attributes and geometry at once: one round trip, not two per window.
        std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
        std::vector<xcb_get_geometry_cookie_t> geometryCookies;
        // One cookie per window goes into both lists, so index i stands for the same window in all
        // three vectors.
        for (const xcb_window_t window : topLevels) {
            attributeCookies.push_back(xcb_get_window_attributes(connection_, window));
            geometryCookies.push_back(xcb_get_geometry(connection_, window));
        }
        std::vector<OnScreenWindow> windows;
        for (std::size_t i = 0; i < topLevels.size(); ++i) {
            const auto attributes =
                ownedReply(xcb_get_window_attributes_reply(connection_, attributeCookies[i], nullptr));
            // Both answers are collected before either is tested, so a skipped window leaves no
            // reply waiting on the connection.
            const auto geometry = ownedReply(xcb_get_geometry_reply(connection_, geometryCookies[i], nullptr));
            // A window can vanish between the tree and these answers.
            if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
                attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                continue;
            }
            OnScreenWindow window;
            window.id = topLevels[i];
            // Properties are read from the client window, while the geometry and override-redirect
            // flag come from the root's child.
            window.clientId = clients_.clientOf(topLevels[i]);
            window.overrideRedirect = attributes->override_redirect != 0;
            // Root children report their position in root coordinates; the frame includes the border.
            const int border = geometry->border_width;
            // X sizes leave out the border. A window of 800 x 600 at (10, 20) with a border of 2
            // gives a frame of 804 x 604 at (10, 20).
            window.frame = QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
            if (const auto pid = clients_.processId(window.clientId)) {
                window.processId = *pid;
            }
            window.title = clients_.title(window.clientId);
            window.className = clients_.className(window.clientId);
            window.type = clients_.windowType(window.clientId);
            windows.push_back(std::move(window));
        }
        return windows;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    ClientWindowReader clients_;
};

}  // namespace

std::vector<OnScreenWindow> onScreenWindows(const QByteArray& displayName) {
    // Held in a local so that the connection outlives the lister using it.
    const DisplayConnection display = connectToDisplay(displayName);
    if (!display.isUsable()) {
        return {};
    }
    return OnScreenLister(display.connection.get(), display.screen->root).list();
}

}  // namespace plat::x11
