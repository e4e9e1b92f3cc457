#pragma once

// Internal to platform/x11: owning xcb's replies and interning atoms.

#include <xcb/xcb.h>

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace plat::x11 {

// xcb hands out replies allocated with malloc.
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
XcbReply<Reply> ownedReply(Reply* reply) {
    return XcbReply<Reply>(reply, &std::free);
}

// Asks for the atom `name`; with `onlyIfExists` an atom nobody made yet answers XCB_ATOM_NONE.
inline xcb_intern_atom_cookie_t requestAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists) {
    return xcb_intern_atom(connection, onlyIfExists ? 1 : 0, static_cast<std::uint16_t>(std::strlen(name)), name);
}

// The atom a requestAtom() answered; XCB_ATOM_NONE when the server gave none.
inline xcb_atom_t atomAnswer(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
    const auto answer = ownedReply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A window property as the server holds it.
struct WindowProperty {
    xcb_atom_t type = XCB_NONE;
    std::uint8_t format = 0;
    QByteArray bytes;

    std::vector<std::uint32_t> values32() const {
        std::vector<std::uint32_t> values(format == 32 ? bytes.size() / 4 : 0);
        std::copy_n(bytes.constData(), values.size() * 4, reinterpret_cast<char*>(values.data()));
        return values;
    }
};

// The property `name` of `window` (at most `maxWords` 32-bit words of it); nullopt when it is
// missing or, with a `type` other than any, of another type.
inline std::optional<WindowProperty> readProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                                  xcb_atom_t type, std::uint32_t maxWords) {
    if (name == XCB_NONE) return std::nullopt;
    const auto answer = ownedReply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, maxWords), nullptr));
    if (!answer || answer->type == XCB_NONE || (type != XCB_GET_PROPERTY_TYPE_ANY && answer->type != type)) {
        return std::nullopt;
    }
    return WindowProperty{answer->type, answer->format,
                          QByteArray(static_cast<const char*>(xcb_get_property_value(answer.get())),
                                     xcb_get_property_value_length(answer.get()))};
}

// The children of `window`, bottom to top; empty when it has none or is gone.
inline std::vector<xcb_window_t> childWindows(xcb_connection_t* connection, xcb_window_t window) {
    const auto tree = ownedReply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) return {};
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    return {first, first + xcb_query_tree_children_length(tree.get())};
}

}  // namespace plat::x11
