#pragma once

// Internal to platform/x11: owning xcb's replies and interning atoms.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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

}  // namespace plat::x11
