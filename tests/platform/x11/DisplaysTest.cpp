/*
 * Checks the display list against a server with RandR, where the one monitor is identified by its
 * output, a server without it, where the root window stands in, and a display that cannot be
 * reached. The first two start a server of known size and compare the result with what a separate
 * client connection reads from it.
 */
#include "platform/x11/Displays.h"

#include "XServerFixture.h"

#include <gtest/gtest.h>

#include <xcb/randr.h>

namespace {

using plat::x11::Display;
using plat::x11::displays;
using tarvo::test::x11::own;
using tarvo::test::x11::PrivateXServer;
using tarvo::test::x11::XClient;

TEST(DisplaysTest, ReportsTheMonitorByItsOutput) {
    PrivateXServer server(QStringLiteral("320x240x24"));
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    XClient client(server.display());
    ASSERT_TRUE(client.isConnected());

    const std::vector<Display> found = displays(server.display());
    ASSERT_EQ(found.size(), 1u);
    // An output, not the root: the id must stay apart from the fallback's.
    EXPECT_NE(found[0].id, 0u);
    EXPECT_NE(found[0].id, client.root());
    EXPECT_EQ(found[0].frame, QRect(0, 0, 320, 240));
    // The id is an output of the server, and the name is that output's: the name Qt gives the screen.
    const auto output = own(xcb_randr_get_output_info_reply(
        client.connection(), xcb_randr_get_output_info(client.connection(), found[0].id, XCB_CURRENT_TIME), nullptr));
    // A reply exists only if the id really names an output; for another id the server sends an
    // error and this is null.
    ASSERT_TRUE(output);
    // The name in the reply has no terminating null, so its length must be passed along.
    const QString outputName =
        QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                          xcb_randr_get_output_info_name_length(output.get()));
    EXPECT_FALSE(outputName.isEmpty());
    EXPECT_EQ(found[0].name, outputName);
}

TEST(DisplaysTest, WithoutMonitorsTheRootIsTheDisplay) {
    PrivateXServer server(QStringLiteral("200x100x24"), {QStringLiteral("-extension"), QStringLiteral("RANDR")});
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    XClient client(server.display());
    ASSERT_TRUE(client.isConnected());

    // With no output to name it, the display has an empty name, and its frame is the whole 200x100
    // screen.
    const std::vector<Display> expected{{client.root(), QString(), QRect(0, 0, 200, 100), true}};
    EXPECT_EQ(displays(server.display()), expected);
}

TEST(DisplaysTest, NoDisplayGivesNone) { EXPECT_TRUE(displays(":987654").empty()); }

}  // namespace
