/*
 * Checks which windows capturableWindows reports, in what order, and with what title and
 * application name. The windows are built through the fixture's X client on a private server, and
 * the result is compared as a whole list, so an extra, missing or misplaced entry fails. One test
 * writes the root's stacking list and current desktop, the next leaves both unset to reach the
 * fallback, and the last names a display where no server is expected.
 */
#include "platform/x11/WindowList.h"

#include "tests/platform/x11/XServerFixture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

namespace {

using plat::x11::capturableWindows;
using plat::x11::ListedWindow;

// Each test plays the window manager by writing the root's EWMH properties, so
// it gets an X server of its own: the harness's display is shared with tests
// that run at the same time.
using tarvo::test::x11::ownProcessName;
using tarvo::test::x11::PrivateXServerTest;

class WindowListTest : public PrivateXServerTest {
protected:
    xcb_window_t createWindow(xcb_window_t parent = XCB_NONE, bool overrideRedirect = false) {
        return client.createWindow(QRect(0, 0, 50, 40), 0, parent, overrideRedirect);
    }

    // The type must be the one the property is read as, for instance CARDINAL for a desktop
    // number. An empty `values` stands for a property that is present but holds nothing, which
    // differs from one never set.
    void setValues(xcb_window_t window, const char* property, xcb_atom_t type, std::vector<uint32_t> values) {
        client.setValues(window, client.atom(property), type, values);
    }

    xcb_atom_t atom(const char* name) { return client.atom(name); }

    // A normal application window, mapped, with a UTF-8 title and a class.
    xcb_window_t appWindow(const std::string& title, const std::string& appClass, xcb_window_t parent = XCB_NONE) {
        const xcb_window_t window = createWindow(parent);
        client.setTitle(window, title);
        client.setClass(window, "instance", appClass);
        client.map(window);
        return window;
    }

    // The listing gets only the display's name, not this client's connection. Requests still
    // buffered here would be unknown to the server, so they are synced first.
    std::vector<ListedWindow> list() {
        client.sync();
        return capturableWindows(server.display());
    }
};

TEST_F(WindowListTest, FollowsTheWindowManagersStackingFrontToBack) {
    const xcb_window_t utf8 = appWindow("Caf\xc3\xa9 \xe2\x9c\x93", "Alpha");
    const xcb_window_t latin1 = createWindow();
    // STRING text is Latin-1, where the single byte E9 is é; the listing must return it converted,
    // as C3 A9 in UTF-8.
    client.setText(latin1, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Ol\xe9");
    client.setClass(latin1, "b", "Beta");
    client.map(latin1);
    // An empty title still counts as a title and is listed as "", while the next window, which has
    // none, is left out.
    const xcb_window_t emptyTitle = appWindow("", "Gamma");
    const xcb_window_t noTitle = createWindow();
    client.setClass(noTitle, "n", "NoTitle");
    client.map(noTitle);
    const xcb_window_t dock = appWindow("Dock", "Panel");
    setValues(dock, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DOCK")});
    const xcb_window_t dialog = appWindow("Save", "Alpha");
    setValues(dialog, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DIALOG")});
    // Left out although the stacking list names it and it has a title.
    const xcb_window_t overrideRedirect = createWindow(XCB_NONE, true);
    client.setTitle(overrideRedirect, "Tooltip");
    client.map(overrideRedirect);
    const xcb_window_t unmapped = createWindow();
    client.setTitle(unmapped, "Unmapped");
    const xcb_window_t hidden = appWindow("Hidden", "Delta");
    setValues(hidden, "_NET_WM_STATE", XCB_ATOM_ATOM, {atom("_NET_WM_STATE_HIDDEN")});
    const xcb_window_t above = appWindow("Above", "Delta");
    // ABOVE leaves the window out, and it comes second so that looking only at the first state
    // would miss it.
    setValues(above, "_NET_WM_STATE", XCB_ATOM_ATOM,
              {atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_ABOVE")});
    const xcb_window_t otherDesktop = appWindow("Elsewhere", "Delta");
    setValues(otherDesktop, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, {1});
    const xcb_window_t allDesktops = appWindow("Sticky", "Delta");
    // 0xFFFFFFFF means all desktops in EWMH, so this window is listed while the one on desktop 1
    // is not, the current desktop being 0.
    setValues(allDesktops, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, {0xFFFFFFFF});
    const xcb_window_t first = appWindow("One", "Twin");
    // Shares its class with the window before; both must appear, and the comma in the title must
    // not cut it short.
    const xcb_window_t second = appWindow("Two, appName: x", "Twin");
    const xcb_window_t byPid = createWindow();
    client.setTitle(byPid, "By pid");
    // With no class set, the application name has to come from the process, here the test itself.
    setValues(byPid, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<uint32_t>(::getpid())});
    client.map(byPid);

    setValues(client.root(), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {0});
    // Bottom to top, as the window manager keeps it; the order differs from creation on purpose.
    setValues(client.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW,
              {second, utf8, latin1, emptyTitle, noTitle, dock, dialog, overrideRedirect, unmapped, hidden, above,
               otherDesktop, allDesktops, byPid, first});

    const QString ownName = ownProcessName();
    ASSERT_FALSE(ownName.isEmpty());
    // Of the 15 windows in the stacking list, 8 remain, in reverse order: `first` was written last
    // and so comes out in front.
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
    setValues(client.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {});
    EXPECT_TRUE(list().empty());
}

TEST_F(WindowListTest, WithoutWindowManagerTakesTheRootsChildren) {
    const xcb_window_t bottom = appWindow("Bottom", "Alpha");
    // A frame around its client, as a reparenting window manager leaves it.
    const xcb_window_t frame = createWindow();
    const xcb_window_t framed = appWindow("Framed", "Beta", frame);
    // WM_STATE marks the real client inside the frame; 1 is NormalState, with no icon window. The
    // listing must give this window, not its frame, at the frame's place in the stack.
    setValues(framed, "WM_STATE", atom("WM_STATE"), {1, XCB_NONE});
    client.map(frame);
    const xcb_window_t tooltip = createWindow(XCB_NONE, true);
    client.setTitle(tooltip, "Tip");
    client.setClass(tooltip, "t", "Tip");
    client.map(tooltip);
    const xcb_window_t top = appWindow("Top", "Gamma");

    const std::vector<ListedWindow> expected{
        {top, "Top", "Gamma"},
        {framed, "Framed", "Beta"},
        {bottom, "Bottom", "Alpha"},
    };
    EXPECT_EQ(list(), expected);
}

// A plain TEST, since it needs no server.
TEST(WindowListNoDisplayTest, NoDisplayGivesNoWindows) { EXPECT_TRUE(capturableWindows(":987654").empty()); }

}  // namespace
