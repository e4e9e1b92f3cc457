/*
 * Turns X events on a private connection into Qt signals. The constructor selects events before it
 * asks for the compositing manager's state, which readEvents then keeps up to date. Both the
 * socket notifier and a zero timer lead to readEvents; the timer follows calls that wait for
 * replies. Once the connection pointer is null, readEvents does nothing and the window list is
 * empty.
 */
#include "platform/x11/DesktopWatcher.h"

#include "platform/x11/OverlaySupport.h"
#include "platform/x11/XcbSupport.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace plat::x11 {

namespace {

// Steps to the root with this number: number 1 of two roots steps once and leaves rem at 1. A
// number past the last root runs rem down to 0 and gives null.
xcb_screen_t* screenOf(xcb_connection_t* connection, int screenNumber) {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data : nullptr;
}

}  // namespace

DesktopWatcher::DesktopWatcher(const QByteArray& displayName, QObject* parent)
    : QObject(parent), connection_(nullptr, &xcb_disconnect) {
    int screenNumber = 0;
    connection_.reset(xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber));
    xcb_connection_t* connection = connection_.get();
    // xcb_connect returns an object even when it fails, so the error check decides, and the failed
    // object must still be released by the reset below.
    const xcb_screen_t* screen = xcb_connection_has_error(connection) ? nullptr : screenOf(connection, screenNumber);
    if (!screen) {
        connection_.reset();
        return;
    }
    root_ = screen->root;

    const std::uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root_, XCB_CW_EVENT_MASK, &rootEvents);

    // XFixes 1 brought selection events; a server without them still answers the first question.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // XFixes expects a client to state its version before its other requests. The reply only
        // has to be waited for and freed.
        std::free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 1, 0), nullptr));
        const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
        const xcb_atom_t selection = atomAnswer(connection, requestAtom(connection, name.c_str(), false));
        xcb_xfixes_select_selection_input(connection, root_, selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        selectionEventBase_ = xfixes->first_event;
        hasSelectionEvents_ = true;
    }
    // Asked after selecting the events, so that no change falls between the answer and the events.
    compositing_ = plat::x11::isCompositingManagerRunning(connection, screenNumber);

    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DesktopWatcher::readEvents);
    readQueuedEventsSoon();
}

DesktopWatcher::~DesktopWatcher() = default;

bool DesktopWatcher::isConnected() const { return connection_ && !xcb_connection_has_error(connection_.get()); }

std::vector<std::uint32_t> DesktopWatcher::viewableTopLevels() {
    if (!isConnected()) return {};
    // Qualified, because the bare name would find this method instead of the namespace's function.
    auto windows = plat::x11::viewableTopLevels(connection_.get(), root_);
    readQueuedEventsSoon();
    return windows;
}

void DesktopWatcher::readQueuedEventsSoon() { QTimer::singleShot(0, this, &DesktopWatcher::readEvents); }

void DesktopWatcher::readEvents() {
    if (!connection_) return;
    xcb_connection_t* connection = connection_.get();
    bool restacked = false;
    bool changed = false;
    std::optional<bool> compositing;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY || type == XCB_CONFIGURE_NOTIFY || type == XCB_CIRCULATE_NOTIFY) {
            restacked = true;
            changed = true;
        } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY || type == XCB_REPARENT_NOTIFY) {
            changed = true;
        } else if (hasSelectionEvents_ && type == selectionEventBase_ + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            // The last owner event of a batch wins: with compositing_ true, a manager that quits
            // and is replaced within one batch ends at true again, so no signal goes out.
            compositing =
                notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify->owner != XCB_NONE;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection)) {
        // The server went away: nothing more will come.
        notifier_->setEnabled(false);
        // Closes the descriptor only after the notifier stopped watching it. Changes read before
        // the loss are still emitted below, since they no longer need the connection.
        connection_.reset();
    }
    if (compositing && *compositing != compositing_) {
        compositing_ = *compositing;
        emit compositingManagerChanged(compositing_);
    }
    // One batch gives at most one signal of each kind: three ConfigureNotify and one UnmapNotify
    // read together emit each of these once.
    if (restacked) emit topLevelsRestacked();
    if (changed) emit topLevelsChanged();
}

}  // namespace plat::x11
