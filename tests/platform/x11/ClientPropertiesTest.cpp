// Both window listings read what a client says about itself (its title, its class, the window
// that carries them) with the same rules: one case, one window, and each listing must show it as
// the case expects.
#include "platform/x11/OnScreenWindows.h"
#include "platform/x11/WindowList.h"

#include "tests/platform/x11/XServerFixture.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using plat::x11::ListedWindow;
using plat::x11::OnScreenWindow;
using tarvo::test::x11::ownProcessName;
using tarvo::test::x11::XClient;

// Properties are read up to 256 KiB; a longer value is cut there, not refused.
constexpr int kPropertyLimitBytes = 256 * 1024;

// One window to build and what both listings should make of it. The describe function runs before
// the top-level is mapped.
struct Case {
    const char* name;
    // Sets the properties on the window that carries them.
    std::function<void(XClient&, xcb_window_t)> describe;
    // No value means the window has no usable title, which also keeps it out of the capturable
    // windows.
    std::optional<QString> title;
    // No value means the class is missing, while an empty string means it is there but blank.
    // onScreenWindows must keep the two apart.
    std::optional<QString> className;
    // The client sits this many windows below the top-level (a window manager's frames).
    int depth = 0;
};

using ClientPropertiesTest = tarvo::test::x11::PrivateXServerTest;

// Builds the windows of all cases first, takes each listing once, then looks up every case in both
// results. The windows therefore exist side by side, and a case must be found by id, not by
// position.
TEST_F(ClientPropertiesTest, BothListingsReadTitleClassAndClientAlike) {
    const xcb_atom_t netWmName = client.atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = client.atom("UTF8_STRING");
    // This is 262144 + 4096 = 266240 bytes. Every character takes one byte, so the cut at the
    // limit leaves exactly 262144 characters.
    const std::string longTitle(kPropertyLimitBytes + 4096, 'a');

    const std::vector<Case> cases{
        {"the EWMH title wins",
         [&](XClient& c, xcb_window_t w) {
             c.setTitle(w, "Caf\xc3\xa9");
             c.setText(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Other");
             c.setClass(w, "a", "Alpha");
         },
         QString::fromUtf8("Caf\xc3\xa9"), QStringLiteral("Alpha")},
        {"an EWMH title of 32-bit values is no title",
         [&](XClient& c, xcb_window_t w) {
             // The type is right and only the format is wrong: read as bytes, the value would pass
             // for the title "AAAA".
             c.setValues(w, netWmName, utf8, {0x41414141});
             c.setText(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Fallback");
             c.setClass(w, "b", "Beta");
         },
         QStringLiteral("Fallback"), QStringLiteral("Beta")},
        {"an EWMH title of another type is no title",
         [&](XClient& c, xcb_window_t w) {
             // Here the format is right and the type is wrong, so a reader that checks only one of
             // the two fails one of these cases.
             c.setText(w, netWmName, XCB_ATOM_STRING, "Not UTF-8");
             c.setText(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Fallback");
         },
         QStringLiteral("Fallback"), std::nullopt},
        {"WM_NAME in UTF-8",
         [&](XClient& c, xcb_window_t w) { c.setText(w, XCB_ATOM_WM_NAME, utf8, "\xe2\x9c\x93 done"); },
         QString::fromUtf8("\xe2\x9c\x93 done"), std::nullopt},
        {"WM_NAME in Latin-1",
         [&](XClient& c, xcb_window_t w) {
             // The byte e9 is é in Latin-1 but not valid UTF-8 on its own, so the property's type
             // has to decide the decoding.
             c.setText(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Ol\xe9");
             c.setClass(w, "g", "Gamma");
         },
         QString::fromUtf8("Ol\xc3\xa9"), QStringLiteral("Gamma")},
        {"no title at all", [&](XClient& c, xcb_window_t w) { c.setClass(w, "n", "NoTitle"); }, std::nullopt,
         QStringLiteral("NoTitle")},
        {"an empty class is empty, not missing",
         [&](XClient& c, xcb_window_t w) {
             c.setTitle(w, "Empty class");
             c.setClass(w, "e", "");
         },
         QStringLiteral("Empty class"), QString()},
        {"a class without its second part is missing",
         [&](XClient& c, xcb_window_t w) {
             c.setTitle(w, "Instance only");
             // WM_CLASS holds the instance and then the class, each ended by a null byte. With
             // only the first part present, the instance must not stand in for the class.
             c.setText(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, "instance");
         },
         QStringLiteral("Instance only"), std::nullopt},
        {"a title beyond the limit is cut there", [&](XClient& c, xcb_window_t w) { c.setTitle(w, longTitle); },
         QString(kPropertyLimitBytes, QLatin1Char('a')), std::nullopt},
        {"the client below a frame carries the properties",
         [&](XClient& c, xcb_window_t w) {
             c.setTitle(w, "Framed");
             c.setClass(w, "f", "Framed");
         },
         QStringLiteral("Framed"), QStringLiteral("Framed"), 2},
    };

    // The test's own process is used because its name is known, through ownProcessName(), for the
    // comparison at the end.
    const auto pid = static_cast<std::uint32_t>(::getpid());
    std::vector<std::pair<xcb_window_t, xcb_window_t>> windows;  // top-level, client
    for (const Case& c : cases) {
        // All top-levels share one place and size, so later ones cover earlier ones, and covered
        // windows must still be listed.
        const xcb_window_t topLevel = client.createWindow(QRect(0, 0, 40, 30));
        xcb_window_t carrier = topLevel;
        // Each round makes a child of the previous window. With depth 2 the chain is top-level,
        // inner frame, client; with depth 0 the carrier stays the top-level itself.
        for (int level = 0; level < c.depth; ++level) {
            carrier = client.createWindow(QRect(0, 0, 40, 30), 0, carrier);
            client.map(carrier);
        }
        if (c.depth > 0) {
            // WM_STATE marks the client among the nested windows; 1 is the normal state, with no
            // icon window. Unframed cases set none, so there the top-level has to count as the
            // client.
            client.setValues(carrier, client.atom("WM_STATE"), client.atom("WM_STATE"), {1, XCB_NONE});
            // The frame's own name must not be taken for the client's.
            client.setText(topLevel, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "the frame");
        }
        c.describe(client, carrier);
        // WindowList names an application without a class by the process the window belongs to.
        client.setValues(carrier, client.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {pid});
        client.map(topLevel);
        // Kept in the order of the cases, since the checks below pair both lists by index.
        windows.emplace_back(topLevel, carrier);
    }
    // The listings are given only the display name, not this connection, so everything must have
    // reached the server before they look.
    client.sync();

    const std::vector<OnScreenWindow> onScreen = plat::x11::onScreenWindows(server.display());
    const std::vector<ListedWindow> listed = plat::x11::capturableWindows(server.display());
    const QString ownName = ownProcessName();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto [topLevel, carrier] = windows[i];
        SCOPED_TRACE(c.name);

        // This listing is searched by the top-level's id and names the client separately, whereas
        // the capturable windows are searched by the client's id. For the framed case the two ids
        // differ.
        const auto shown =
            std::find_if(onScreen.begin(), onScreen.end(), [&](const OnScreenWindow& w) { return w.id == topLevel; });
        ASSERT_NE(shown, onScreen.end());
        EXPECT_EQ(shown->clientId, carrier);
        EXPECT_EQ(shown->title, c.title);
        EXPECT_EQ(shown->className, c.className);
        EXPECT_EQ(shown->processId, std::optional<std::int64_t>(pid));

        const auto entry =
            std::find_if(listed.begin(), listed.end(), [&](const ListedWindow& w) { return w.id == carrier; });
        // The window is still on screen, as checked above, but must be absent here. The continue
        // also keeps the checks below from dereferencing the end iterator.
        if (!c.title) {
            EXPECT_EQ(entry, listed.end()) << "a window without a title is not capturable";
            continue;
        }
        ASSERT_NE(entry, listed.end());
        EXPECT_EQ(entry->title, *c.title);
        // An empty class and a missing one lead to the same result here: both fall back to the
        // process name.
        EXPECT_EQ(entry->appName, c.className && !c.className->isEmpty() ? *c.className : ownName);
    }
}

}  // namespace
