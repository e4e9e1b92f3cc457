#pragma once

// Another program on the X display, pasting: it asks the clipboard's owner for the forms it offers
// and for the content in one of them, as any X client does. The owner may be this process (its
// event loop runs while an answer is awaited) or another one.

#include "tests/support/Wait.h"
#include "tests/support/x11/XClient.h"

#include <QByteArray>
#include <QRect>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace tarvo::test::x11 {

class ClipboardPaster {
public:
    ClipboardPaster() : window_(client_.createWindow(QRect(0, 0, 1, 1))) {}

    bool isConnected() const { return client_.isConnected(); }

    // The clipboard's content in the form `target`; none when nobody owns the clipboard, its owner
    // refuses that form or does not answer in time.
    std::optional<QByteArray> paste(std::string_view target) {
        xcb_connection_t* connection = client_.connection();
        const xcb_atom_t into = client_.atom("TARVO_TEST_PASTED");
        xcb_convert_selection(connection, window_, client_.atom("CLIPBOARD"), client_.atom(target), into,
                              XCB_CURRENT_TIME);
        xcb_flush(connection);
        std::optional<xcb_atom_t> answered;
        const bool arrived = waitUntil([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
                }
                std::free(event);
            }
            return answered.has_value();
        });
        if (!arrived || *answered == XCB_NONE) {
            return std::nullopt;
        }
        const auto pasted = client_.property(window_, into);
        return pasted ? std::optional(pasted->bytes) : std::nullopt;
    }

    // The clipboard's text, as UTF-8; none as paste() says.
    std::optional<QString> text() {
        const std::optional<QByteArray> bytes = paste("UTF8_STRING");
        return bytes ? std::optional(QString::fromUtf8(*bytes)) : std::nullopt;
    }

    // The names of the forms the owner offers.
    QStringList forms() {
        const std::optional<QByteArray> targets = paste("TARGETS");
        QStringList names;
        if (!targets) {
            return names;
        }
        for (qsizetype at = 0; at + 4 <= targets->size(); at += 4) {
            xcb_atom_t atom = 0;
            std::memcpy(&atom, targets->constData() + at, sizeof atom);
            const auto reply = own(
                xcb_get_atom_name_reply(client_.connection(), xcb_get_atom_name(client_.connection(), atom), nullptr));
            if (reply) {
                names.append(QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                 xcb_get_atom_name_name_length(reply.get())));
            }
        }
        return names;
    }

private:
    XClient client_;
    xcb_window_t window_;
};

}  // namespace tarvo::test::x11
