#include "platform/x11/ModifierWatcher.h"

#include "platform/x11/XcbOwned.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
// xkb.h names a struct member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace plat::x11 {

ModifierWatcher::ModifierWatcher(const QByteArray& displayName, QObject* parent)
    : QObject(parent), connection_(nullptr, &xcb_disconnect) {
    connection_.reset(xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr));
    xcb_connection_t* connection = connection_.get();
    const xcb_query_extension_reply_t* xkb =
        xcb_connection_has_error(connection) ? nullptr : xcb_get_extension_data(connection, &xcb_xkb_id);
    const auto use = ownedReply(
        xkb && xkb->present
            ? xcb_xkb_use_extension_reply(
                  connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr)
            : nullptr);
    if (!use || !use->supported) {
        connection_.reset();
        return;
    }
    xkbEventBase_ = xkb->first_event;

    constexpr std::uint16_t kModifierParts = XCB_XKB_STATE_PART_MODIFIER_STATE | XCB_XKB_STATE_PART_MODIFIER_BASE |
                                             XCB_XKB_STATE_PART_MODIFIER_LATCH | XCB_XKB_STATE_PART_MODIFIER_LOCK;
    xcb_xkb_select_events_details_t details{};
    details.affectState = kModifierParts;
    details.stateDetails = kModifierParts;
    // Checked, so that the server has taken the selection when this returns: the owner reads the
    // state next, on another connection, and a change the server took in between would be lost.
    const xcb_void_cookie_t selected = xcb_xkb_select_events_aux_checked(
        connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, 0, 0, &details);
    if (ownedReply(xcb_request_check(connection, selected)) || xcb_connection_has_error(connection)) {
        connection_.reset();
        return;
    }

    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ModifierWatcher::readEvents);
    // Events xcb queued while it waited for the extension's answer are not announced by the socket.
    QTimer::singleShot(0, this, &ModifierWatcher::readEvents);
}

ModifierWatcher::~ModifierWatcher() = default;

bool ModifierWatcher::isWatching() const { return connection_ && !xcb_connection_has_error(connection_.get()); }

void ModifierWatcher::readEvents() {
    if (!connection_) return;
    xcb_connection_t* connection = connection_.get();
    bool changed = false;
    while (const auto event = ownedReply(xcb_poll_for_event(connection))) {
        if ((event->response_type & 0x7f) == xkbEventBase_ &&
            reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event.get())->xkbType == XCB_XKB_STATE_NOTIFY) {
            changed = true;
        }
    }
    if (xcb_connection_has_error(connection)) {
        // The server went away: nothing more will come.
        notifier_->setEnabled(false);
        connection_.reset();
    }
    if (changed) emit modifiersChanged();
}

}  // namespace plat::x11
