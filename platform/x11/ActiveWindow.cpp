/*
 * Asks the X server which window is active and which process owns it, sends activation requests to
 * the window manager, and tests whether the screen can be read. connect() is the way to get an
 * object, which then owns its connection until destruction. Each query looks its atoms up anew and
 * waits for the server's answer, so nothing is cached between calls.
 */
#include "platform/x11/ActiveWindow.h"

#include "platform/core/Logger.h"
#include "platform/x11/XcbSupport.h"

#include <xcb/xcb.h>

namespace plat::x11 {

std::unique_ptr<ActiveWindow> ActiveWindow::connect(const std::optional<QString>& displayName) {
    DisplayConnection display = connectToDisplay(displayName ? displayName->toLocal8Bit() : QByteArray());
    if (!display.isUsable()) {
        return nullptr;
    }
    const xcb_window_t root = display.screen->root;
    // release() hands the connection over to the new object, whose destructor disconnects it. The
    // constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<ActiveWindow>(new ActiveWindow(display.connection.release(), root));
}

ActiveWindow::ActiveWindow(xcb_connection_t* connection, std::uint32_t root) : connection_(connection), root_(root) {}

ActiveWindow::~ActiveWindow() { xcb_disconnect(connection_); }

std::uint32_t ActiveWindow::atom(const char* name) const {
    return atomAnswer(connection_, requestAtom(connection_, name, true));
}

std::optional<ActiveWindowInfo> ActiveWindow::current() const {
    const auto window = readValue32(connection_, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // The property can exist and still hold None, when no window has the focus.
    if (!window || *window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    return ActiveWindowInfo{*window, pidOf(*window)};
}

std::optional<std::uint32_t> ActiveWindow::pidOf(std::uint32_t window) const {
    return readValue32(connection_, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
}

bool ActiveWindow::requestActivation(std::uint32_t window) const {
    const xcb_atom_t activeWindow = atom("_NET_ACTIVE_WINDOW");
    if (activeWindow == XCB_ATOM_NONE || window == XCB_WINDOW_NONE) {
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = activeWindow;
    event.data.data32[0] = 2;  // source indication: a pager, i.e. on the user's behalf
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The requester's view of the currently active window, 0 when there is none.
    event.data.data32[2] = current().value_or(ActiveWindowInfo{}).window;
    // Sent to the root window with the substructure masks, because a window manager listens for
    // those events there.
    const auto cookie = xcb_send_event_checked(
        connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&event));
    // Waits for the server's verdict. No error means the event was sent, not that the window
    // manager acted on it.
    const auto error = ownedReply(xcb_request_check(connection_, cookie));
    if (error) {
        Logger::forCategory(QStringLiteral("ActiveWindow"))
            .error(QStringLiteral("Activation request failed: X error %1").arg(error->error_code));
        return false;
    }
    return true;
}

bool ActiveWindow::canReadScreen() const {
    const auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, 1, 1, ~0u);
    // Stays null on success. Reply and error are both wrapped, so whichever arrives is freed.
    xcb_generic_error_t* rawError = nullptr;
    const auto reply = ownedReply(xcb_get_image_reply(connection_, cookie, &rawError));
    const auto error = ownedReply(rawError);
    return reply && !error;
}

}  // namespace plat::x11
