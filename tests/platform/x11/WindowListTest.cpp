#include "platform/x11/WindowList.h"

#include "tests/platform/x11/XServerFixture.h"

#include <QFile>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using plat::x11::capturableWindows;
using plat::x11::ListedWindow;

// Each test plays the window manager by writing the root's EWMH properties, so
// it gets an X server of its own: the harness's display is shared with tests
// that run at the same time.
using tarvo::test::x11::PrivateXServer;

class WindowListTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        connection.reset(xcb_connect(server.display().constData(), nullptr));
        ASSERT_EQ(xcb_connection_has_error(connection.get()), 0);
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    }

    xcb_atom_t atom(const char* name) {
        const auto reply = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
            xcb_intern_atom_reply(connection.get(),
                                  xcb_intern_atom(connection.get(), 0, static_cast<uint16_t>(strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : XCB_NONE;
    }

    xcb_window_t createWindow(xcb_window_t parent = XCB_NONE, bool overrideRedirect = false) {
        const xcb_window_t window = xcb_generate_id(connection.get());
        const uint32_t values[] = {overrideRedirect ? 1u : 0u};
        xcb_create_window(connection.get(), XCB_COPY_FROM_PARENT, window, parent == XCB_NONE ? screen->root : parent, 0,
                          0, 50, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                          values);
        return window;
    }

    void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
        xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<uint32_t>(text.size()), text.data());
    }

    void setValues(xcb_window_t window, const char* property, xcb_atom_t type, std::vector<uint32_t> values) {
        xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, window, atom(property), type, 32,
                            static_cast<uint32_t>(values.size()), values.data());
    }

    // A normal application window, mapped, with a UTF-8 title and a class.
    xcb_window_t appWindow(const std::string& title, const std::string& appClass, xcb_window_t parent = XCB_NONE) {
        const xcb_window_t window = createWindow(parent);
        setText(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
        setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, "instance" + std::string(1, '\0') + appClass + '\0');
        xcb_map_window(connection.get(), window);
        return window;
    }

    // Returns once the server has carried out every request sent so far.
    void sync() {
        std::free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    }

    std::vector<ListedWindow> list() {
        sync();
        return capturableWindows(server.display());
    }

    PrivateXServer server;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection{nullptr, &xcb_disconnect};
    xcb_screen_t* screen = nullptr;
};

TEST_F(WindowListTest, FollowsTheWindowManagersStackingFrontToBack) {
    const xcb_window_t utf8 = appWindow("Caf\xc3\xa9 \xe2\x9c\x93", "Alpha");
    const xcb_window_t latin1 = createWindow();
    setText(latin1, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Ol\xe9");
    setText(latin1, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string("b\0Beta\0", 7));
    xcb_map_window(connection.get(), latin1);
    const xcb_window_t emptyTitle = appWindow("", "Gamma");
    const xcb_window_t noTitle = createWindow();
    setText(noTitle, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string("n\0NoTitle\0", 10));
    xcb_map_window(connection.get(), noTitle);
    const xcb_window_t dock = appWindow("Dock", "Panel");
    setValues(dock, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DOCK")});
    const xcb_window_t dialog = appWindow("Save", "Alpha");
    setValues(dialog, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DIALOG")});
    const xcb_window_t overrideRedirect = createWindow(XCB_NONE, true);
    setText(overrideRedirect, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "Tooltip");
    xcb_map_window(connection.get(), overrideRedirect);
    const xcb_window_t unmapped = createWindow();
    setText(unmapped, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "Unmapped");
    const xcb_window_t hidden = appWindow("Hidden", "Delta");
    setValues(hidden, "_NET_WM_STATE", XCB_ATOM_ATOM, {atom("_NET_WM_STATE_HIDDEN")});
    const xcb_window_t above = appWindow("Above", "Delta");
    setValues(above, "_NET_WM_STATE", XCB_ATOM_ATOM,
              {atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_ABOVE")});
    const xcb_window_t otherDesktop = appWindow("Elsewhere", "Delta");
    setValues(otherDesktop, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, {1});
    const xcb_window_t allDesktops = appWindow("Sticky", "Delta");
    setValues(allDesktops, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, {0xFFFFFFFF});
    const xcb_window_t first = appWindow("One", "Twin");
    const xcb_window_t second = appWindow("Two, appName: x", "Twin");
    const xcb_window_t byPid = createWindow();
    setText(byPid, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "By pid");
    setValues(byPid, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<uint32_t>(::getpid())});
    xcb_map_window(connection.get(), byPid);

    setValues(screen->root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {0});
    // Bottom to top, as the window manager keeps it; the order differs from creation on purpose.
    setValues(screen->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW,
              {second, utf8, latin1, emptyTitle, noTitle, dock, dialog, overrideRedirect, unmapped, hidden, above,
               otherDesktop, allDesktops, byPid, first});

    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString ownName = QString::fromUtf8(comm.readAll()).trimmed();
    const std::vector<ListedWindow> expected{
        {first, "One", "Twin"},
        {byPid, "By pid", ownName},
        {allDesktops, "Sticky", "Delta"},
        {dialog, "Save", "Alpha"},
        {emptyTitle, "", "Gamma"},
        {latin1, QString::fromUtf8("Ol\xc3\xa9"), "Beta"},
        {utf8, QString::fromUtf8("Caf\xc3\xa9 \xe2\x9c\x93"), "Alpha"},
        {second, "Two, appName: x", "Twin"},
    };
    EXPECT_EQ(list(), expected);

    // A window manager that lists nothing means no window, not the fallback.
    setValues(screen->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {});
    EXPECT_TRUE(list().empty());
}

TEST_F(WindowListTest, WithoutWindowManagerTakesTheRootsChildren) {
    const xcb_window_t bottom = appWindow("Bottom", "Alpha");
    // A frame around its client, as a reparenting window manager leaves it.
    const xcb_window_t frame = createWindow();
    const xcb_window_t framed = appWindow("Framed", "Beta", frame);
    setValues(framed, "WM_STATE", atom("WM_STATE"), {1, XCB_NONE});
    xcb_map_window(connection.get(), frame);
    const xcb_window_t tooltip = createWindow(XCB_NONE, true);
    setText(tooltip, atom("_NET_WM_NAME"), atom("UTF8_STRING"), "Tip");
    setText(tooltip, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string("t\0Tip\0", 6));
    xcb_map_window(connection.get(), tooltip);
    const xcb_window_t top = appWindow("Top", "Gamma");

    const std::vector<ListedWindow> expected{
        {top, "Top", "Gamma"},
        {framed, "Framed", "Beta"},
        {bottom, "Bottom", "Alpha"},
    };
    EXPECT_EQ(list(), expected);
}

TEST(WindowListNoDisplayTest, NoDisplayGivesNoWindows) { EXPECT_TRUE(capturableWindows(":987654").empty()); }

}  // namespace
