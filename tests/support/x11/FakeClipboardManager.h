#pragma once

// A desktop's clipboard manager as tests need one: on a thread and a connection of its own it owns
// the CLIPBOARD_MANAGER selection and answers every request to save the clipboard (a conversion to
// SAVE_TARGETS) as it was told to. It saves nothing itself: the tests look at what the asking
// program does with the answer.

#include "tests/support/x11/XClient.h"

#include <QByteArray>
#include <QRect>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tarvo::test::x11 {

class FakeClipboardManager {
public:
    enum class Answer {
        saved,    // the property named in the request: "I took the content"
        refused,  // None: "I did not"
        // A notification for another selection (the clipboard itself) and then nothing: what a
        // confused or hostile client might send, which is no answer.
        anotherSelectionOnly,
    };

    FakeClipboardManager(QByteArray display, Answer answer) : answer_(answer) {
        thread_ = std::thread([this, display = std::move(display)] { run(display); });
        while (!started_.load()) {
            std::this_thread::yield();
        }
    }
    ~FakeClipboardManager() {
        stop_ = true;
        thread_.join();
    }
    FakeClipboardManager(const FakeClipboardManager&) = delete;
    FakeClipboardManager& operator=(const FakeClipboardManager&) = delete;

    // Whether it owns CLIPBOARD_MANAGER.
    bool isRunning() const { return owns_.load(); }
    // Save requests answered so far.
    int requests() const { return requests_.load(); }

private:
    // How often the thread looks whether it is to stop while no event comes.
    static constexpr int kStopCheckMs = 20;

    void run(const QByteArray& display) {
        XClient client(display);
        if (client.isConnected()) {
            takeManagerSelection(client);
        }
        started_ = true;
        if (!owns_) {
            return;
        }
        xcb_connection_t* connection = client.connection();
        const xcb_atom_t saveTargets = client.atom("SAVE_TARGETS");
        const xcb_atom_t clipboard = client.atom("CLIPBOARD");
        while (!stop_) {
            pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&readable, 1, kStopCheckMs);
            while (const auto event = tarvo::test::x11::own(xcb_poll_for_event(connection))) {
                if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) {
                    continue;
                }
                const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
                if (request->target != saveTargets) {
                    continue;
                }
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = answer_ == Answer::refused ? xcb_atom_t(XCB_NONE) : request->property;
                if (answer_ == Answer::anotherSelectionOnly) {
                    notify.selection = clipboard;
                }
                // Counted before the answer goes out: the requester may check the count as soon as
                // it has the answer.
                ++requests_;
                xcb_send_event(connection, false, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&notify));
                xcb_flush(connection);
            }
        }
    }

    void takeManagerSelection(XClient& client) {
        const xcb_window_t window = client.createWindow(QRect(0, 0, 1, 1));
        const xcb_atom_t manager = client.atom("CLIPBOARD_MANAGER");
        xcb_connection_t* connection = client.connection();
        xcb_set_selection_owner(connection, window, manager, XCB_CURRENT_TIME);
        const auto owner = tarvo::test::x11::own(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager), nullptr));
        owns_ = owner && owner->owner == window;
    }

    const Answer answer_;
    std::atomic<bool> started_ = false;
    std::atomic<bool> owns_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<int> requests_ = 0;
    std::thread thread_;
};

}  // namespace tarvo::test::x11
