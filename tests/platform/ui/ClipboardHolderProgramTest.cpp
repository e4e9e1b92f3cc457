// The clipboard holder program as ClipboardKeeper starts it, on an X server of the test's own that
// the test can end: the display going away while the content is held is the end of the user's
// session, not a failure.
#include "platform/clipboard-holder/ClipboardContent.h"
#include "tests/platform/x11/XServerFixture.h"
#include "tests/support/Wait.h"
#include "tests/support/x11/XClient.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

bool clipboardHasOwner(tarvo::test::x11::XClient& client) {
    xcb_connection_t* connection = client.connection();
    const auto owner = tarvo::test::x11::own(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, client.atom("CLIPBOARD")), nullptr));
    return owner && owner->owner != XCB_NONE;
}

struct HolderRun {
    int exitCode = -1;
    QByteArray errors;
};

// Starts the holder on `display` (none: without $DISPLAY) with a link; `whileHolding` runs once the holder owns the
// clipboard.
HolderRun holdOn(const QByteArray& display, const std::function<void()>& whileHolding) {
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    }
    holder.setProcessEnvironment(environment);
    holder.start(QStringLiteral(TARVO_CLIPBOARD_HOLDER), {QStringLiteral("--hold-ms"), QStringLiteral("60000")});
    if (!holder.waitForStarted()) {
        return {};
    }
    const std::string content = plat::clipboard_holder::writeContent({{"text/plain", "https://example.com/i/1"}});
    holder.write(content.data(), static_cast<qint64>(content.size()));
    holder.closeWriteChannel();
    whileHolding();
    if (!holder.waitForFinished(30'000)) {
        holder.kill();
        holder.waitForFinished();
        return {};
    }
    return {holder.exitStatus() == QProcess::NormalExit ? holder.exitCode() : -1, holder.readAllStandardError()};
}

TEST(ClipboardHolderProgramTest, AHolderWhoseDisplayEndsStopsQuietlyAndOneWithNoDisplayFails) {
    tarvo::test::x11::PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty());
    const HolderRun ended = holdOn(server.display(), [&] {
        tarvo::test::x11::XClient client(server.display());
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return clipboardHasOwner(client); })) << "the holder never held";
        server.stop();
    });
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_EQ(ended.errors, QByteArray());

    // Without a display nothing can be held. (Not the ended server's: its number is free for the
    // next server any test starts.)
    const HolderRun refused = holdOn(QByteArray(), [] {});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.errors.contains("could not hold the clipboard (no display)")) << refused.errors.toStdString();
}

}  // namespace
