/*
 * Drives an X server over one xcb connection: it creates and inspects windows, writes and reads
 * their properties, and fakes pointer and key input through XTEST. The constructor settles the
 * connection and the screen that the other methods build on. Plain requests such as setText, map
 * or raise are only queued, and are certain to reach the server once something flushes: a call
 * that waits for a reply, sync() or closeWindow. Queries wait for their reply, and a missing one
 * becomes zero, false, empty or nullopt rather than an error.
 */
#include "tests/support/x11/XClient.h"

#include <xcb/xtest.h>

#include <poll.h>

#include <cstring>

namespace tarvo::test::x11 {

namespace {

// Property reads ask for this many 32-bit words: 256 KiB, more than any property a test sets.
constexpr std::uint32_t kMaxPropertyWords = 1 << 16;

// The protocol carries positions as signed 16-bit numbers, so a value outside -32768..32767 wraps:
// 40000 arrives as -25536.
std::int16_t coordinate(int value) { return static_cast<std::int16_t>(value); }
// Sizes are unsigned 16-bit, so -1 would arrive as 65535; a zero passes unchanged, and the server
// refuses to create a window with a zero side.
std::uint16_t length(int value) { return static_cast<std::uint16_t>(value); }

// The key that makes `keysym` in the keyboard's mapping; 0 when none does.
xcb_keycode_t keycodeOf(xcb_connection_t* connection, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Both ends are inclusive. Keycodes lie within 8..255, so the count is at most 248 and fits
    // the request's 8-bit field.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    const auto mapping = own(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr));
    if (!mapping) return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    // The table is flat, one row of keysyms_per_keycode entries per key: with 7 columns and a
    // lowest keycode of 8, key 38 starts at index 30 * 7 = 210. A match in a shifted column counts
    // too, but only the key is returned, so the caller has to hold the modifier itself.
    for (int code = 0; code < count; ++code) {
        for (int column = 0; column < mapping->keysyms_per_keycode; ++column) {
            if (keysyms[code * mapping->keysyms_per_keycode + column] == keysym) {
                return static_cast<xcb_keycode_t>(setup->min_keycode + code);
            }
        }
    }
    // Free to mean "none", as real keycodes start at 8.
    return 0;
}

}  // namespace

XClient::XClient(const QByteArray& display) {
    int screenNumber = 0;
    // A null name makes xcb use $DISPLAY. The result is never null: a failed attempt yields a
    // connection in an error state, hence the separate check.
    connection_ = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        return;
    }
    // Steps to the screen the display name asked for: ":0.1" sets screenNumber to 1, so the
    // iterator advances once. It runs out if the server has fewer screens.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    screen_ = screens.rem > 0 ? screens.data : nullptr;
}

// Also correct after a failed connect. Disconnecting makes the server destroy the windows this
// client created, by its default close-down mode.
XClient::~XClient() { xcb_disconnect(connection_); }

xcb_atom_t XClient::atom(std::string_view name) {
    if (const auto known = atoms_.find(name); known != atoms_.end()) {
        return known->second;
    }
    // The 0 asks the server to create a name it does not know yet, so only a failed request gives
    // no atom. That failure is not cached, and the next call asks again.
    const auto reply = own(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    if (atom != XCB_ATOM_NONE) {
        atoms_.emplace(std::string(name), atom);
    }
    return atom;
}

void XClient::setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::string_view bytes) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
}

void XClient::setValues(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                        const std::vector<std::uint32_t>& values) {
    // With format 32 the length counts values, not bytes.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
}

void XClient::setTitle(xcb_window_t window, std::string_view utf8) {
    setText(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), utf8);
}

void XClient::setClass(xcb_window_t window, std::string_view instance, std::string_view appClass) {
    std::string names;
    // WM_CLASS is two strings, each ended by a NUL: "a" and "B" become the four bytes a, NUL, B,
    // NUL. The count-and-character append is needed because appending the literal "\0" would add
    // nothing.
    names.append(instance).append(1, '\0').append(appClass).append(1, '\0');
    setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, names);
}

std::optional<Property> XClient::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    const auto reply = own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, kMaxPropertyWords), nullptr));
    // A property that does not exist is answered with type None. One of another type is answered
    // with its real type but no bytes, which would otherwise pass for an empty value.
    if (!reply || reply->type == XCB_NONE || (type != XCB_GET_PROPERTY_TYPE_ANY && reply->type != type)) {
        return std::nullopt;
    }
    // The value points into the reply, so the bytes are copied before the reply goes away.
    return Property{reply->type, reply->format,
                    QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               xcb_get_property_value_length(reply.get()))};
}

std::optional<QByteArray> XClient::text(xcb_window_t window, xcb_atom_t property) const {
    auto found = this->property(window, property);
    if (!found || found->format != 8) {
        return std::nullopt;
    }
    return std::move(found->bytes);
}

std::optional<std::uint32_t> XClient::value32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    const auto found = this->property(window, property, type);
    // A format-32 property may hold no items at all, so the size is checked as well; of several
    // values the first is taken.
    if (!found || found->format != 32 || found->bytes.size() < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, found->bytes.constData(), sizeof value);
    return value;
}

xcb_window_t XClient::createWindow(const QRect& frame, std::uint32_t rgb, xcb_window_t parent, bool overrideRedirect,
                                   std::uint16_t border) {
    const xcb_window_t window = xcb_generate_id(connection_);
    // The server reads the values in ascending order of their mask bits (background, border,
    // override-redirect), whatever order the mask names them in. The colour is used as a raw pixel
    // value.
    const std::uint32_t values[] = {rgb, rgb, overrideRedirect ? 1u : 0u};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent == XCB_NONE ? root() : parent,
                      coordinate(frame.x()), coordinate(frame.y()), length(frame.width()), length(frame.height()),
                      border, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    return window;
}

xcb_window_t XClient::showWindow(const QRect& frame, std::uint32_t rgb, xcb_window_t parent) {
    const xcb_window_t window = createWindow(frame, rgb, parent);
    map(window);
    // After this the server has handled the creation and the map request; a window manager that
    // intercepts the mapping may still show the window later.
    sync();
    return window;
}

xcb_window_t XClient::showTranslucentWindow(const QRect& frame, std::uint32_t argb) {
    xcb_visualid_t visual = XCB_NONE;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem > 0 && visual == XCB_NONE;
         xcb_depth_next(&depths)) {
        // Takes the first visual of depth 32, the depth that leaves room for alpha beside the
        // colour; without one the caller gets XCB_NONE and no window.
        if (depths.data->depth == 32 && depths.data->visuals_len > 0) {
            visual = xcb_depth_visuals(depths.data)[0].visual_id;
        }
    }
    if (visual == XCB_NONE) {
        return XCB_NONE;
    }
    const xcb_colormap_t colormap = xcb_generate_id(connection_);
    xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, colormap, root(), visual);
    const xcb_window_t window = xcb_generate_id(connection_);
    // Border pixel and colormap are not optional here: their defaults come from the parent, and a
    // parent of another depth or visual makes the server refuse the window with BadMatch.
    const std::uint32_t values[] = {argb, 0, colormap};
    xcb_create_window(connection_, 32, window, root(), coordinate(frame.x()), coordinate(frame.y()),
                      length(frame.width()), length(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
    map(window);
    sync();
    return window;
}

void XClient::map(xcb_window_t window) { xcb_map_window(connection_, window); }

void XClient::raise(xcb_window_t window) {
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
}

std::vector<xcb_window_t> XClient::children(xcb_window_t window) const {
    const auto tree = own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!tree) {
        return {};
    }
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    // Copied out of the reply in the server's stacking order, bottom first, so the last entry is
    // the topmost child.
    return {first, first + xcb_query_tree_children_length(tree.get())};
}

bool XClient::isViewable(xcb_window_t window) const {
    const auto attributes =
        own(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    // Viewable means that the window and all its ancestors are mapped; it may still be covered by
    // others.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<QRect> XClient::geometry(xcb_window_t window) const {
    const auto reply = own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    // The position is relative to the parent, which need not be the root, and the size excludes
    // the border.
    return QRect(reply->x, reply->y, reply->width, reply->height);
}

void XClient::closeWindow(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the message goes to the client that created the window, and that
    // client decides whether to close it.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
}

bool XClient::isOverrideRedirect(xcb_window_t window) const {
    const auto attributes =
        own(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return attributes && attributes->override_redirect;
}

bool XClient::redirectRootSubstructure() {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Only one client at a time may redirect the root's substructure, so an error here usually
    // means that a window manager is already running. The checked request waits for the verdict.
    const auto error = own(xcb_request_check(
        connection_, xcb_change_window_attributes_checked(connection_, root(), XCB_CW_EVENT_MASK, &mask)));
    return !error;
}

std::optional<xcb_client_message_event_t> XClient::nextClientMessage(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Drains the queue before sleeping, since xcb may have read events while waiting for some
        // reply and the socket would then stay silent. Events of other kinds are dropped.
        while (const auto event = own(xcb_poll_for_event(connection_))) {
            // The top bit marks events sent by another client: 33 arrives as 161, and the mask
            // restores 33.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                xcb_client_message_event_t message{};
                std::memcpy(&message, event.get(), sizeof message);
                return message;
            }
        }
        // Measured against a fixed deadline, so unrelated events do not prolong the wait. The cast
        // cuts fractions: 12.7 ms left becomes 12, and poll is given 13 so as not to wake early.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(connection_)) {
            return std::nullopt;
        }
        // Sleeps until the server sends something or the time is up.
        pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
    }
}

// The server handles a client's requests in order, so the reply to this cheap one proves that the
// earlier ones were processed. It says nothing of how other clients have reacted.
void XClient::sync() { own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

void XClient::movePointer(const QPoint& point) {
    // The detail 0 makes the coordinates absolute on the root window; 1 would make them relative.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), coordinate(point.x()),
                        coordinate(point.y()), 0);
    sync();
}

void XClient::pressButton(std::uint8_t button) {
    // Names no window: the press acts like a real device's, wherever the pointer is, and lasts
    // until releaseButton.
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XClient::releaseButton(std::uint8_t button) {
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void XClient::click(const QPoint& point) {
    movePointer(point);
    pressButton(1);
    releaseButton(1);
}

// The release is skipped when no key makes the keysym, as nothing was pressed then.
bool XClient::typeKey(std::uint32_t keysym) { return pressKey(keysym) && releaseKey(keysym); }

bool XClient::pressKey(std::uint32_t keysym) { return fakeKey(XCB_KEY_PRESS, keysym); }

bool XClient::releaseKey(std::uint32_t keysym) { return fakeKey(XCB_KEY_RELEASE, keysym); }

bool XClient::fakeKey(std::uint8_t type, std::uint32_t keysym) {
    // Looked up afresh on each call, so a changed keyboard mapping is followed.
    const xcb_keycode_t code = keycodeOf(connection_, keysym);
    if (code == 0) {
        return false;
    }
    xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    return true;
}

xcb_window_t XClient::inputFocus() const {
    const auto focus = own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    // XCB_NONE can also be the server's real answer when nothing has the focus, and the value 1
    // stands for PointerRoot, not a window.
    return focus ? focus->focus : xcb_window_t(XCB_NONE);
}

}  // namespace tarvo::test::x11
