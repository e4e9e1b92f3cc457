/*
 * Turns xcb's request and reply pairs into owned values, with an empty result where the server
 * gives none. Property reads go through readProperty(), which blocks for one round trip and copies
 * the value out; readValue32() and ClientWindowReader build on it. Server errors are discarded, so
 * a window that has gone looks like one without the property. Atom lookups are split into asking
 * and answering, which lets a caller send several requests before it waits.
 */
#include "platform/x11/XcbSupport.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <deque>

namespace plat::x11 {

DisplayConnection connectToDisplay(const QByteArray& displayName) {
    DisplayConnection result;
    // xcb_connect also fills in the screen number from the display name. On failure the failed
    // connection is returned with `screen` still null.
    result.connection.reset(
        xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &result.screenNumber));
    if (!result.connection || xcb_connection_has_error(result.connection.get())) {
        return result;
    }
    // The screens can only be walked forwards: ":0.2" takes two steps. If the server has fewer
    // screens, `rem` reaches 0 and `screen` stays null. The pointer leads into the connection's
    // own setup data, so it is valid only while the connection is open.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(result.connection.get()));
    for (int i = 0; i < result.screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    result.screen = screens.rem > 0 ? screens.data : nullptr;
    return result;
}

QString displayText(const QByteArray& displayName) {
    return displayName.isEmpty() ? QString::fromLocal8Bit(qgetenv("DISPLAY")) : QString::fromLocal8Bit(displayName);
}

xcb_intern_atom_cookie_t requestAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists) {
    // Only sends the request; the cookie has to be answered on the same connection.
    return xcb_intern_atom(connection, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(std::strlen(name)), name);
}

xcb_atom_t atomAnswer(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
    const auto answer = ownedReply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> WindowProperty::values32() const {
    // xcb delivers a format-32 item as four bytes, unlike Xlib's longs, so 12 bytes make three
    // values. Copying with memcpy asks no alignment of the byte buffer.
    std::vector<std::uint32_t> values(format == 32 ? static_cast<std::size_t>(bytes.size()) / 4 : 0);
    if (!values.empty()) {  // an empty vector's data() may be null, which memcpy must never get
        std::memcpy(values.data(), bytes.constData(), values.size() * 4);
    }
    return values;
}

std::optional<std::uint32_t> WindowProperty::firstValue32() const {
    if (format != 32 || bytes.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.constData(), sizeof value);
    return value;
}

std::optional<WindowProperty> readProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                           xcb_atom_t type, std::uint32_t maxWords) {
    if (name == XCB_NONE) return std::nullopt;
    const auto answer = ownedReply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, maxWords), nullptr));
    // When the property exists with another type, the server still replies, with the actual type
    // and no bytes, so the type has to be compared here. A missing property replies with type
    // None.
    if (!answer || answer->type == XCB_NONE || (type != XCB_GET_PROPERTY_TYPE_ANY && answer->type != type)) {
        return std::nullopt;
    }
    // The bytes are copied because `answer` frees the reply on return. With `maxWords` 0 they are
    // empty, yet the result is set, which makes such a call a pure test for presence.
    return WindowProperty{answer->type, answer->format,
                          QByteArray(static_cast<const char*>(xcb_get_property_value(answer.get())),
                                     xcb_get_property_value_length(answer.get()))};
}

std::optional<std::uint32_t> readValue32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type) {
    const auto property = readProperty(connection, window, name, type, 1);
    return property ? property->firstValue32() : std::nullopt;
}

std::vector<xcb_window_t> childWindows(xcb_connection_t* connection, xcb_window_t window) {
    const auto tree = ownedReply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return {};
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    // Copies the ids into the returned vector before `tree` is freed; `first` points into that
    // reply.
    return {first, first + xcb_query_tree_children_length(tree.get())};
}

ClientWindowReader::ClientWindowReader(xcb_connection_t* connection) : connection_(connection) {
    // The seven requests are sent before any answer is read, so they share about one round trip.
    // The atoms are not looked up again: one first made later stays XCB_NONE in this reader.
    const auto wmState = requestAtom(connection, "WM_STATE", true);
    const auto netWmName = requestAtom(connection, "_NET_WM_NAME", true);
    const auto netWmPid = requestAtom(connection, "_NET_WM_PID", true);
    const auto utf8String = requestAtom(connection, "UTF8_STRING", true);
    const auto netWmWindowType = requestAtom(connection, "_NET_WM_WINDOW_TYPE", true);
    const auto netWmWindowTypeNormal = requestAtom(connection, "_NET_WM_WINDOW_TYPE_NORMAL", true);
    const auto netWmWindowTypeDialog = requestAtom(connection, "_NET_WM_WINDOW_TYPE_DIALOG", true);
    wmState_ = atomAnswer(connection, wmState);
    netWmName_ = atomAnswer(connection, netWmName);
    netWmPid_ = atomAnswer(connection, netWmPid);
    utf8String_ = atomAnswer(connection, utf8String);
    netWmWindowType_ = atomAnswer(connection, netWmWindowType);
    netWmWindowTypeNormal_ = atomAnswer(connection, netWmWindowTypeNormal);
    netWmWindowTypeDialog_ = atomAnswer(connection, netWmWindowTypeDialog);
}

xcb_window_t ClientWindowReader::clientOf(xcb_window_t topLevel) const {
    // Without the atom no window has the property: every top-level is its own client.
    if (wmState_ == XCB_NONE || readProperty(connection_, topLevel, wmState_, XCB_GET_PROPERTY_TYPE_ANY, 0)) {
        return topLevel;
    }
    std::deque<xcb_window_t> queue{topLevel};
    // Each pass takes one window and tests its children before queueing them, so a client inside a
    // decoration inside a frame is found on the second pass. The limit counts windows whose
    // children are fetched; the top-level itself was tested above.
    for (int visited = 0; !queue.empty() && visited < kMaxWindowsSearched; ++visited) {
        const xcb_window_t window = queue.front();
        queue.pop_front();
        for (const xcb_window_t child : childWindows(connection_, window)) {
            if (readProperty(connection_, child, wmState_, XCB_GET_PROPERTY_TYPE_ANY, 0)) {
                return child;
            }
            queue.push_back(child);
        }
    }
    return topLevel;
}

std::optional<QString> ClientWindowReader::title(xcb_window_t window) const {
    // XCB_NONE has the same value as XCB_GET_PROPERTY_TYPE_ANY, so without this check a missing
    // UTF8_STRING atom would make readProperty() accept a name of any type.
    if (utf8String_ != XCB_NONE) {
        if (const auto name = readProperty(connection_, window, netWmName_, utf8String_); name && name->format == 8) {
            return QString::fromUtf8(name->bytes);
        }
    }
    // Read with any type, because the type found decides below how the bytes are decoded.
    const auto name = readProperty(connection_, window, XCB_ATOM_WM_NAME);
    if (!name || name->format != 8) {
        return std::nullopt;
    }
    // ICCCM allows STRING (Latin-1); clients also put UTF-8 here.
    return name->type == utf8String_ ? QString::fromUtf8(name->bytes) : QString::fromLatin1(name->bytes);
}

std::optional<QString> ClientWindowReader::className(xcb_window_t window) const {
    const auto wmClass = readProperty(connection_, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!wmClass || wmClass->format != 8) {
        return std::nullopt;
    }
    // "instance\0class\0"
    const QList<QByteArray> parts = wmClass->bytes.split('\0');
    // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty part, and the second is the
    // class. "xterm" alone gives one part and no class; "xterm\0" gives two, so the class is
    // empty.
    if (parts.size() < 2) {
        return std::nullopt;
    }
    return QString::fromLatin1(parts[1]);
}

std::optional<std::uint32_t> ClientWindowReader::processId(xcb_window_t window) const {
    return readValue32(connection_, window, netWmPid_, XCB_ATOM_CARDINAL);
}

WindowType ClientWindowReader::windowType(xcb_window_t window) const {
    const auto type = readValue32(connection_, window, netWmWindowType_, XCB_ATOM_ATOM);
    // None has to be ruled out before the comparisons: the stored normal and dialog atoms are
    // themselves XCB_NONE when they do not exist, and would match it.
    if (!type || *type == XCB_NONE) return WindowType::unspecified;
    // An atom nobody had made when the reader started is none of the two.
    if (*type == netWmWindowTypeNormal_) return WindowType::normal;
    if (*type == netWmWindowTypeDialog_) return WindowType::dialog;
    return WindowType::other;
}

}  // namespace plat::x11
