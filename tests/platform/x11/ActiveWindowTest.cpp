// The test plays the window manager on an X server of its own, so setting root
// properties and redirecting the root's substructure disturbs no other test.
#include "platform/x11/ActiveWindow.h"

#include "tests/platform/x11/XServerFixture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;
using plat::x11::ActiveWindow;
using plat::x11::ActiveWindowInfo;
using tarvo::test::x11::PrivateXServer;
using tarvo::test::x11::XClient;

// The window manager's side: its own connection to the same server.
class WindowManager {
public:
    // The constructor only opens the connection. A failure shows through isConnected(), which
    // SetUp checks before a test uses the client.
    explicit WindowManager(const QByteArray& display) : client_(display) {}

    bool isConnected() const { return client_.isConnected(); }
    XClient& client() { return client_; }

    // Without a pid the window gets no _NET_WM_PID at all, which is how a client whose process is
    // unknown looks. The sync comes last because ActiveWindow reads through its own connection,
    // and the server does not order requests of different connections.
    xcb_window_t createClient(std::optional<uint32_t> pid) {
        const xcb_window_t window = client_.createWindow(QRect(0, 0, 10, 10));
        if (pid) {
            client_.setValues(window, client_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {*pid});
        }
        client_.map(window);
        client_.sync();
        return window;
    }

    // Publishes the active window as a window manager does, in a property of the root.
    // XCB_WINDOW_NONE is written as a value and does not delete the property, so it differs from a
    // server where nobody ever set it.
    void setActiveWindow(xcb_window_t window) {
        client_.setValues(client_.root(), client_.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, {window});
        client_.sync();
    }

private:
    XClient client_;
};

class ActiveWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from SetUp before the pointers are set, and the test body does not run,
        // so no test meets them null.
        if (server_.display().isEmpty()) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        manager_ = std::make_unique<WindowManager>(server_.display());
        ASSERT_TRUE(manager_->isConnected());
        activeWindow_ = ActiveWindow::connect(QString::fromLatin1(server_.display()));
        ASSERT_NE(activeWindow_, nullptr);
    }

    // Declared first so that it is destroyed last: both connections close while their server still
    // exists.
    PrivateXServer server_;
    std::unique_ptr<WindowManager> manager_;
    std::unique_ptr<ActiveWindow> activeWindow_;
};

// Each test has a fresh server, so here the root does not carry _NET_ACTIVE_WINDOW yet.
TEST_F(ActiveWindowTest, WithoutAWindowManagerNothingIsActive) { EXPECT_EQ(activeWindow_->current(), std::nullopt); }

TEST_F(ActiveWindowTest, ReadsTheActiveWindowAndItsProcess) {
    const xcb_window_t withPid = manager_->createClient(4242u);
    const xcb_window_t withoutPid = manager_->createClient(std::nullopt);

    manager_->setActiveWindow(withPid);
    EXPECT_EQ(activeWindow_->current(), (ActiveWindowInfo{withPid, 4242u}));

    manager_->setActiveWindow(withoutPid);
    // A missing process id leaves the window reported; only the pid is empty.
    EXPECT_EQ(activeWindow_->current(), (ActiveWindowInfo{withoutPid, std::nullopt}));

    manager_->setActiveWindow(XCB_WINDOW_NONE);
    EXPECT_EQ(activeWindow_->current(), std::nullopt);
}

TEST_F(ActiveWindowTest, AsksTheWindowManagerToActivateAWindow) {
    const xcb_window_t previous = manager_->createClient(1u);
    const xcb_window_t target = manager_->createClient(2u);
    manager_->setActiveWindow(previous);
    // The redirect must be in place before the request, since the server delivers the message only
    // to clients that have selected for it by then.
    ASSERT_TRUE(manager_->client().redirectRootSubstructure());

    ASSERT_TRUE(activeWindow_->requestActivation(target));

    // The request reaches the window manager at once; the time limit only ends a failing test.
    const auto message = manager_->client().nextClientMessage(10s);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->type, manager_->client().atom("_NET_ACTIVE_WINDOW"));
    EXPECT_EQ(message->window, target);
    EXPECT_EQ(message->format, 32);
    // In EWMH, 2 marks a request that stands for a direct user action, as from a pager. It is not
    // the target's pid, which happens to be 2 as well.
    EXPECT_EQ(message->data.data32[0], 2u);
    // The third value names the window active at the time of the request, so it must match what
    // setActiveWindow last published.
    EXPECT_EQ(message->data.data32[2], previous);
}

TEST_F(ActiveWindowTest, TheScreenCanBeRead) { EXPECT_TRUE(activeWindow_->canReadScreen()); }

TEST(ActiveWindowConnectTest, AnUnreachableServerGivesNoConnection) {
    EXPECT_EQ(ActiveWindow::connect(QStringLiteral(":65000")), nullptr);
}

}  // namespace
