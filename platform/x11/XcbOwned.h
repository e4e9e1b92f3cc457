#pragma once

// Ownership of what xcb hands out: replies, errors and events (allocated with malloc) and
// connections. Plain xcb and the C++ library, so that programs without the toolkit (the clipboard
// holder) use it too.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace plat::x11 {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, FreeReply>;

template <typename Reply>
XcbReply<Reply> ownedReply(Reply* reply) {
    return XcbReply<Reply>(reply);
}

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

}  // namespace plat::x11
