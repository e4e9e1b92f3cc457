/*
 * Owns the X clipboard for a limited time and answers paste requests from content held in memory.
 * holdClipboard() connects and builds a Holder, whose constructor works out the targets on offer
 * and creates a window to own the selection. take() must succeed before hold(), since it sets the
 * ownership time that requests are checked against. hold() then serves requests until another
 * client takes the clipboard, the connection breaks or the time is up. The Holder keeps pointers
 * into the caller's formats, which must therefore stay unchanged until it is gone.
 */
#include "platform/clipboard-holder/ClipboardHolder.h"

#include "platform/x11/XcbOwned.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace plat::clipboard_holder {
namespace {

using x11::Connection;
template <typename Reply>
using Owned = x11::XcbReply<Reply>;

constexpr const char* kText = "text/plain";

// Creates the atom if the server does not know it yet, and waits for the reply. A failed request
// gives XCB_ATOM_NONE, which offer() leaves out.
xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name) {
    const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool isAscii(const std::string& bytes) {
    // The cast matters where char is signed: there the bytes of a UTF-8 "é", 0xC3 0xA9, would be
    // negative and pass as below 0x80.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A target a paste may ask for: the format that answers it and the type the answer carries.
struct Target {
    xcb_atom_t atom = XCB_ATOM_NONE;
    const Format* format = nullptr;
    xcb_atom_t type = XCB_ATOM_NONE;
};

class Holder {
public:
    Holder(xcb_connection_t* connection, xcb_screen_t* screen, const std::vector<Format>& formats)
        : connection_(connection) {
        clipboard_ = internAtom(connection, "CLIPBOARD");
        targets_ = internAtom(connection, "TARGETS");
        timestamp_ = internAtom(connection, "TIMESTAMP");
        const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
        for (const Format& format : formats) {
            if (format.mimeType == kText) {
                // The names the toolkits ask text by; STRING is Latin-1, so only for ASCII text.
                offer(utf8, format, utf8);
                // XCB_ATOM_NONE as the type means the answer carries the target's own atom as its
                // type. TEXT below instead names UTF8_STRING, the encoding actually sent.
                offer(internAtom(connection, "text/plain;charset=utf-8"), format, XCB_ATOM_NONE);
                offer(internAtom(connection, kText), format, XCB_ATOM_NONE);
                offer(internAtom(connection, "TEXT"), format, utf8);
                if (isAscii(format.bytes)) offer(XCB_ATOM_STRING, format, XCB_ATOM_STRING);
            } else {
                offer(internAtom(connection, format.mimeType), format, XCB_ATOM_NONE);
            }
        }
        // The window is never mapped; it exists to own the selection. It asks for property changes
        // because take() learns the server's time from one.
        window_ = xcb_generate_id(connection);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }

    // Takes the clipboard at the server's time now (a selection taken at CurrentTime cannot answer
    // TIMESTAMP, and clients compare the times of owners).
    bool take() {
        static constexpr char kName[] = "tarvo-clipboard-holder";
        // Changing a property makes the server send a PropertyNotify event stamped with its
        // current time. The flush is needed because the wait below does not send buffered requests
        // itself.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof kName - 1, kName);
        xcb_flush(connection_);
        while (const Owned<xcb_generic_event_t> event{xcb_wait_for_event(connection_)}) {
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                ownedSince_ = reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
                break;
            }
        }
        // Still the initial value, so the wait ended without a property event because the
        // connection failed.
        if (ownedSince_ == XCB_CURRENT_TIME) return false;
        xcb_set_selection_owner(connection_, window_, clipboard_, ownedSince_);
        // Setting the owner has no reply, and the server ignores it if the selection has changed
        // hands at a later time. Asking who owns it now is how success is known.
        const Owned<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
        return owner && owner->owner == window_;
    }

    // Drains the queued events before each sleep. Events may already have been read from the
    // socket while take() waited for its reply, and poll() would not wake for those.
    HoldingEnd hold(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const int descriptor = xcb_get_file_descriptor(connection_);
        for (;;) {
            while (const Owned<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
                // The mask removes the bit that marks events sent by other clients, so both kinds
                // are handled alike.
                switch (event->response_type & 0x7F) {
                    case XCB_SELECTION_REQUEST:
                        answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
                        break;
                    case XCB_SELECTION_CLEAR:
                        if (reinterpret_cast<const xcb_selection_clear_event_t*>(event.get())->selection ==
                            clipboard_) {
                            return HoldingEnd::takenOver;
                        }
                        break;
                    default:  // errors of answers to requestors that went away, our own property change
                        break;
                }
            }
            // xcb_poll_for_event() returns null both for an empty queue and for a broken
            // connection, so this has to tell them apart before sleeping.
            if (xcb_connection_has_error(connection_)) return HoldingEnd::displayClosed;
            // Rounded up, so that 0.4 ms left means a wait of 1 ms and not an early end.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return HoldingEnd::timeLimit;
            // The result of poll() is not needed: after an event, a timeout or a signal the loop
            // checks everything again. A limit too long for an int is slept through in several
            // rounds.
            pollfd readable{descriptor, POLLIN, 0};
            ::poll(&readable, 1,
                   static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())));
        }
    }

private:
    // Stores the address of the format, not a copy of its bytes.
    void offer(xcb_atom_t atom, const Format& format, xcb_atom_t type) {
        if (atom == XCB_ATOM_NONE) return;
        offered_.push_back(Target{atom, &format, type == XCB_ATOM_NONE ? atom : type});
    }

    // Sends a notification for refused requests too, with no property in it, since the requestor
    // waits for one either way.
    void answer(const xcb_selection_request_event_t& request) {
        // Obsolete clients name no property: the target's name is the property then.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        bool answered = false;
        // Requests stamped before this window became the owner were meant for the previous one.
        // With ownership since 5000, a request at 4990 is refused; one at 5000 or at
        // XCB_CURRENT_TIME is answered.
        if (request.selection == clipboard_ && (request.time == XCB_CURRENT_TIME || request.time >= ownedSince_)) {
            answered = write(request, property);
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = answered ? property : xcb_atom_t{XCB_ATOM_NONE};
        xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        // Without this the answer could stay in the output buffer while hold() sleeps.
        xcb_flush(connection_);
    }

    // Puts the answer into the requestor's property, which must happen before answer() sends its
    // notification. False means the target is not offered and nothing was written.
    bool write(const xcb_selection_request_event_t& request, xcb_atom_t property) {
        if (request.target == targets_) {
            std::vector<xcb_atom_t> atoms{targets_, timestamp_};
            for (const Target& target : offered_) atoms.push_back(target.atom);
            // The length counts 32-bit items here, not bytes; the content below goes out in 8-bit
            // items, where the two are the same.
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<std::uint32_t>(atoms.size()), atoms.data());
            return true;
        }
        if (request.target == timestamp_) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32,
                                1, &ownedSince_);
            return true;
        }
        const auto found = std::find_if(offered_.begin(), offered_.end(),
                                        [&](const Target& target) { return target.atom == request.target; });
        if (found == offered_.end()) return false;
        // The content goes out in a single request, so it has to fit the server's request limit.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, found->type, 8,
                            static_cast<std::uint32_t>(found->format->bytes.size()), found->format->bytes.data());
        return true;
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t targets_ = XCB_ATOM_NONE;
    xcb_atom_t timestamp_ = XCB_ATOM_NONE;
    xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
    std::vector<Target> offered_;
};

}  // namespace

HoldingEnd holdClipboard(const std::vector<Format>& formats, std::chrono::milliseconds limit) {
    int screenNumber = 0;
    // xcb_connect() does not return null on failure, hence the error check. Declared before the
    // Holder, the connection also outlives it.
    const Connection connection(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get())) return HoldingEnd::noDisplay;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Steps to the default screen of the display name: for screen 1 it moves on once. If there are
    // fewer screens, rem reaches 0 and the display counts as missing.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return HoldingEnd::noDisplay;
    Holder holder(connection.get(), screens.data, formats);
    if (!holder.take()) {
        // Tells a connection lost during take() from a clipboard that another client kept or took.
        return xcb_connection_has_error(connection.get()) ? HoldingEnd::noDisplay : HoldingEnd::notOwned;
    }
    return holder.hold(limit);
}

}  // namespace plat::clipboard_holder
