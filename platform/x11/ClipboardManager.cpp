/*
 * Asks a running clipboard manager to take over the clipboard's content, using the SAVE_TARGETS
 * conversion on a connection of its own. The constructor looks for a manager and sends the
 * request; the caller then waits on fileDescriptor() and calls answer() until it gives a value.
 * State exists only once the request is out, so a null state_ means nothing was sent.
 */
#include "platform/x11/ClipboardManager.h"

#include "platform/x11/XcbSupport.h"

#include <xcb/xcb.h>

namespace plat::x11 {

// Keeps the connection open while the answer is pending: closing it would destroy the requestor
// window that the answer is addressed to.
struct ClipboardSaveRequest::State {
    DisplayConnection display;
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t clipboardManager = XCB_NONE;
    std::optional<bool> answer;
};

ClipboardSaveRequest::ClipboardSaveRequest(const QByteArray& displayName) {
    DisplayConnection display = connectToDisplay(displayName);
    if (!display.isUsable()) {
        return;
    }
    xcb_connection_t* connection = display.connection.get();
    // Only looked up: a display where nobody made these atoms has no clipboard manager.
    const auto managerCookie = requestAtom(connection, "CLIPBOARD_MANAGER", true);
    // All three requests go out before the first answer is read, which saves waiting for the
    // server three times.
    const auto saveTargetsCookie = requestAtom(connection, "SAVE_TARGETS", true);
    const auto propertyCookie = requestAtom(connection, "TARVO_CLIPBOARD_SAVE", false);
    const xcb_atom_t clipboardManager = atomAnswer(connection, managerCookie);
    const xcb_atom_t saveTargets = atomAnswer(connection, saveTargetsCookie);
    const xcb_atom_t property = atomAnswer(connection, propertyCookie);
    if (clipboardManager == XCB_ATOM_NONE || saveTargets == XCB_ATOM_NONE || property == XCB_ATOM_NONE) {
        return;
    }
    const auto owner = ownedReply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboardManager), nullptr));
    // The atom can outlive the manager; an owner of the selection shows that one is running now.
    if (!owner || owner->owner == XCB_NONE) {
        return;
    }

    // The manager answers the window that asked; an input-only window is all it takes.
    const xcb_window_t requestor = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, display.screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // No list of targets on the property: the manager then keeps every target the owner offers.
    xcb_delete_property(connection, requestor, property);
    xcb_convert_selection(connection, requestor, clipboardManager, saveTargets, property, XCB_CURRENT_TIME);
    // xcb buffers requests, and a caller waiting on the descriptor would wait for an answer to a
    // request still unsent.
    xcb_flush(connection);
    if (xcb_connection_has_error(connection)) {
        return;
    }
    state_ = std::make_unique<State>();
    state_->display = std::move(display);
    state_->requestor = requestor;
    state_->clipboardManager = clipboardManager;
}

ClipboardSaveRequest::~ClipboardSaveRequest() = default;

bool ClipboardSaveRequest::isSent() const { return state_ != nullptr; }

int ClipboardSaveRequest::fileDescriptor() const {
    return state_ ? xcb_get_file_descriptor(state_->display.connection.get()) : -1;
}

// Does not block. None means no answer yet; once there is one, later calls repeat it. A request
// that was never sent and a lost connection both count as false.
std::optional<bool> ClipboardSaveRequest::answer() {
    if (!state_) {
        return false;
    }
    xcb_connection_t* connection = state_->display.connection.get();
    // Drains the queue until the answer turns up, since events xcb has already read into memory no
    // longer make the descriptor readable.
    while (!state_->answer) {
        const auto event = ownedReply(xcb_poll_for_event(connection));
        if (!event) {
            if (xcb_connection_has_error(connection)) {
                state_->answer = false;
            }
            break;
        }
        // The top bit marks an event sent by another client, as this answer is: 159 & 0x7F is 31,
        // SelectionNotify.
        if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) {
            continue;
        }
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
        if (notify->requestor == state_->requestor && notify->selection == state_->clipboardManager) {
            // A property of None is how the manager refuses or reports failure.
            state_->answer = notify->property != XCB_NONE;
        }
    }
    return state_->answer;
}

}  // namespace plat::x11
