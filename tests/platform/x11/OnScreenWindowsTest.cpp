/*
 * Checks the list of windows visible on an X display against windows the tests create themselves
 * on a private server. A test draws and labels its windows through the fixture's client
 * connection, then calls `list()`, which pushes those requests through before querying the same
 * server by display name. Stacking order, geometry, client properties and window type are compared
 * with exact expected values, and a display that can't be reached must give an empty list.
 */
#include "platform/x11/OnScreenWindows.h"

#include "XServerFixture.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

namespace {

using plat::x11::OnScreenWindow;
using plat::x11::onScreenWindows;
using tarvo::test::x11::PrivateXServerTest;

class OnScreenWindowsTest : public PrivateXServerTest {
protected:
    // The instance name is the same for each window, so only the class half of WM_CLASS can
    // satisfy the expectations. The pid is just a property value; no such process need exist.
    void describe(xcb_window_t window, const std::string& title, const std::string& appClass, std::uint32_t pid) {
        client.setTitle(window, title);
        client.setClass(window, "instance", appClass);
        client.setValues(window, client.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {pid});
    }

    // Requests wait in the client's buffer, so without the sync the listing could query the server
    // before they took effect.
    std::vector<OnScreenWindow> list() {
        client.sync();
        return onScreenWindows(server.display());
    }
};

TEST_F(OnScreenWindowsTest, ListsViewableTopLevelsFrontToBackWithTheirClientsProperties) {
    const xcb_window_t plain = client.createWindow(QRect(10, 20, 50, 40), 0xFF0000);
    describe(plain, "Caf\xc3\xa9", "Alpha", 111);
    client.map(plain);

    // A window manager's frame with a border, the client one window further down.
    const xcb_window_t frame = client.createWindow(QRect(30, 5, 100, 80), 0x00FF00, XCB_NONE, false, 2);
    const xcb_window_t inner = client.createWindow(QRect(0, 0, 100, 80), 0x00FF00, frame);
    // Two levels below the frame, so looking only at the frame's direct children would miss it.
    const xcb_window_t client_ = client.createWindow(QRect(0, 20, 100, 60), 0x00FF00, inner);
    describe(client_, "Framed", "Beta", 222);
    // WM_STATE marks the real client window; neither `frame` nor `inner` carries it.
    client.setValues(client_, client.atom("WM_STATE"), client.atom("WM_STATE"), {1, XCB_NONE});
    client.setText(frame, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "the frame's own name");
    // Mapped from the inside out: nothing here is viewable until the frame itself is mapped, last.
    client.map(client_);
    client.map(inner);
    client.map(frame);

    // Override-redirect, a Latin-1 WM_NAME only, no class and no pid.
    const xcb_window_t popup = client.createWindow(QRect(200, 100, 30, 30), 0x0000FF, XCB_NONE, true);
    client.setText(popup, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Ol\xe9");
    client.map(popup);

    // Never listed: not mapped, not an InputOutput window, or mapped inside an unmapped parent.
    client.createWindow(QRect(0, 0, 10, 10), 0);
    const xcb_window_t inputOnly = xcb_generate_id(client.connection());
    xcb_create_window(client.connection(), 0, inputOnly, client.root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    client.map(inputOnly);
    const xcb_window_t hiddenParent = client.createWindow(QRect(0, 0, 10, 10), 0);
    client.map(client.createWindow(QRect(0, 0, 5, 5), 0, hiddenParent));

    const OnScreenWindow popupEntry{
        popup, popup, std::nullopt, QString::fromUtf8("Ol\xc3\xa9"), std::nullopt, QRect(200, 100, 30, 30), true};
    // The outer size counts the 2-pixel border on both sides: 100 + 2 * 2 = 104 by 80 + 2 * 2 =
    // 84. Title, class and pid come from `client_`, not from the frame's own WM_NAME.
    const OnScreenWindow frameEntry{
        frame, client_, 222, QStringLiteral("Framed"), QStringLiteral("Beta"), QRect(30, 5, 104, 84), false};
    const OnScreenWindow plainEntry{
        plain, plain, 111, QString::fromUtf8("Caf\xc3\xa9"), QStringLiteral("Alpha"), QRect(10, 20, 50, 40), false};
    // X puts a new window above its siblings and mapping doesn't restack, so front to back is the
    // reverse of creation.
    EXPECT_EQ(list(), (std::vector<OnScreenWindow>{popupEntry, frameEntry, plainEntry}));

    // Raising a window moves it to the front.
    client.raise(plain);
    EXPECT_EQ(list(), (std::vector<OnScreenWindow>{plainEntry, popupEntry, frameEntry}));
}

TEST_F(OnScreenWindowsTest, ReportsTheWindowTypeItsClientPrefers) {
    struct Case {
        const char* name;
        std::vector<const char*> types;  // _NET_WM_WINDOW_TYPE, preferred first; none: not set
        plat::x11::WindowType expected;
    };
    // The first type listed decides: a dock followed by normal gives `other`, not `normal`.
    const Case cases[] = {
        {"none set", {}, plat::x11::WindowType::unspecified},
        {"normal", {"_NET_WM_WINDOW_TYPE_NORMAL"}, plat::x11::WindowType::normal},
        {"a dialog", {"_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL"}, plat::x11::WindowType::dialog},
        {"a dock that also calls itself normal",
         {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NORMAL"},
         plat::x11::WindowType::other},
        {"the desktop", {"_NET_WM_WINDOW_TYPE_DESKTOP"}, plat::x11::WindowType::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xcb_window_t window = client.createWindow(QRect(0, 0, 20, 20), 0);
        std::vector<std::uint32_t> atoms;
        for (const char* type : c.types) atoms.push_back(client.atom(type));
        if (!atoms.empty()) client.setValues(window, client.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, atoms);
        client.map(window);
        const auto windows = list();
        ASSERT_FALSE(windows.empty());
        EXPECT_EQ(windows.front().id, window);
        EXPECT_EQ(windows.front().type, c.expected);
        // With this window gone, a next one that went unlisted leaves the list empty and stops at
        // the ASSERT.
        xcb_destroy_window(client.connection(), window);
    }
}

TEST(OnScreenWindowsNoDisplayTest, NoDisplayGivesNoWindows) { EXPECT_TRUE(onScreenWindows(":987654").empty()); }

}  // namespace
