#include "platform/x11/ActiveWindow.h"

#include "platform/core/Logger.h"
#include "platform/x11/XcbSupport.h"

#include <xcb/xcb.h>

#include <cstring>

namespace plat::x11 {
namespace {

// The first 32-bit item of a property of the given type; none when it is missing or of another type.
std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    const auto reply = ownedReply(xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

}  // namespace

std::unique_ptr<ActiveWindow> ActiveWindow::connect(const std::optional<QString>& displayName) {
    const QByteArray name = displayName ? displayName->toLocal8Bit() : QByteArray();
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName ? name.constData() : nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<ActiveWindow>(new ActiveWindow(connection, screens.data->root));
}

ActiveWindow::ActiveWindow(xcb_connection_t* connection, std::uint32_t root) : connection_(connection), root_(root) {}

ActiveWindow::~ActiveWindow() { xcb_disconnect(connection_); }

std::uint32_t ActiveWindow::atom(const char* name) const {
    return atomAnswer(connection_, requestAtom(connection_, name, true));
}

std::optional<ActiveWindowInfo> ActiveWindow::current() const {
    const auto window = cardinalProperty(connection_, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    return ActiveWindowInfo{*window, pidOf(*window)};
}

std::optional<std::uint32_t> ActiveWindow::pidOf(std::uint32_t window) const {
    return cardinalProperty(connection_, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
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
    event.data.data32[2] = current().value_or(ActiveWindowInfo{}).window;
    const auto cookie = xcb_send_event_checked(
        connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&event));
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
    xcb_generic_error_t* rawError = nullptr;
    const auto reply = ownedReply(xcb_get_image_reply(connection_, cookie, &rawError));
    const auto error = ownedReply(rawError);
    return reply && !error;
}

}  // namespace plat::x11
