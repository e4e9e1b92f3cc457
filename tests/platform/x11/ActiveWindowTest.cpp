// The test plays the window manager on an X server of its own, so setting root
// properties and redirecting the root's substructure disturbs no other test.
#include "platform/x11/ActiveWindow.h"

#include "tests/platform/x11/XServerFixture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using plat::x11::ActiveWindow;
using plat::x11::ActiveWindowInfo;

using tarvo::test::x11::PrivateXServer;

// The window manager's side: its own connection to the same server.
class WindowManager {
public:
    explicit WindowManager(const QString& display) {
        const QByteArray name = display.toLocal8Bit();
        connection_ = xcb_connect(name.constData(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~WindowManager() { xcb_disconnect(connection_); }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    xcb_window_t createClient(std::optional<uint32_t> pid) {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        if (pid) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                                1, &*pid);
        }
        xcb_map_window(connection_, window);
        xcb_aux_sync();
        return window;
    }

    void setActiveWindow(xcb_window_t window) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, screen_->root, atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &window);
        xcb_aux_sync();
    }

    bool redirectRoot() {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        auto* error = xcb_request_check(
            connection_, xcb_change_window_attributes_checked(connection_, screen_->root, XCB_CW_EVENT_MASK, &mask));
        std::free(error);
        return error == nullptr;
    }

    // The next client message that reaches the window manager, within a few seconds.
    std::optional<xcb_client_message_event_t> nextClientMessage() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool isClientMessage = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE;
                xcb_client_message_event_t message{};
                if (isClientMessage) {
                    std::memcpy(&message, event, sizeof message);
                }
                std::free(event);
                if (isClientMessage) {
                    return message;
                }
            }
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
        return std::nullopt;
    }

private:
    void xcb_aux_sync() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

class ActiveWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (server_.display().isEmpty()) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        manager_ = std::make_unique<WindowManager>(QString::fromLatin1(server_.display()));
        activeWindow_ = ActiveWindow::connect(QString::fromLatin1(server_.display()));
        ASSERT_NE(activeWindow_, nullptr);
    }

    PrivateXServer server_;
    std::unique_ptr<WindowManager> manager_;
    std::unique_ptr<ActiveWindow> activeWindow_;
};

TEST_F(ActiveWindowTest, WithoutAWindowManagerNothingIsActive) { EXPECT_EQ(activeWindow_->current(), std::nullopt); }

TEST_F(ActiveWindowTest, ReadsTheActiveWindowAndItsProcess) {
    const xcb_window_t withPid = manager_->createClient(4242u);
    const xcb_window_t withoutPid = manager_->createClient(std::nullopt);

    manager_->setActiveWindow(withPid);
    EXPECT_EQ(activeWindow_->current(), (ActiveWindowInfo{withPid, 4242u}));

    manager_->setActiveWindow(withoutPid);
    EXPECT_EQ(activeWindow_->current(), (ActiveWindowInfo{withoutPid, std::nullopt}));

    manager_->setActiveWindow(XCB_WINDOW_NONE);
    EXPECT_EQ(activeWindow_->current(), std::nullopt);
}

TEST_F(ActiveWindowTest, AsksTheWindowManagerToActivateAWindow) {
    const xcb_window_t previous = manager_->createClient(1u);
    const xcb_window_t target = manager_->createClient(2u);
    manager_->setActiveWindow(previous);
    ASSERT_TRUE(manager_->redirectRoot());

    ASSERT_TRUE(activeWindow_->requestActivation(target));

    const auto message = manager_->nextClientMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->type, manager_->atom("_NET_ACTIVE_WINDOW"));
    EXPECT_EQ(message->window, target);
    EXPECT_EQ(message->format, 32);
    EXPECT_EQ(message->data.data32[0], 2u);
    EXPECT_EQ(message->data.data32[2], previous);
}

TEST_F(ActiveWindowTest, TheScreenCanBeRead) { EXPECT_TRUE(activeWindow_->canReadScreen()); }

TEST(ActiveWindowConnectTest, AnUnreachableServerGivesNoConnection) {
    EXPECT_EQ(ActiveWindow::connect(QStringLiteral(":65000")), nullptr);
}

}  // namespace
