// tarvo-menu started as the desktop starts it, on the harness's X server and session bus, which
// have no tray host: the menu opens as a window, the desktop entry's action brings it back, and
// the signals that end a session end the program the way Quit does.
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/x11/XClient.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

using namespace std::chrono_literals;
using tarvo::test::waitUntil;
using tarvo::test::x11::XClient;

const QString kMenuBusName = tarvo::build::text(tarvo::build::kMenuBundleId);

bool menuNameIsTaken() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kMenuBusName); }

class TarvoMenuProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display_.isConnected()) << "needs the harness's X server";
        ASSERT_FALSE(menuNameIsTaken()) << "another copy of the program is running";
    }
    void TearDown() override { tarvo::test::stopProcess(program_); }

    static void start(QProcess& process, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(TARVO_MENU_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted(10'000));
    }

    // The program's menu as a window: mapped, titled with the product's name, 400 points wide.
    std::optional<xcb_window_t> menuWindow() {
        for (const xcb_window_t window : display_.children(display_.root())) {
            if (!display_.isViewable(window) ||
                display_.value32(window, display_.atom("_NET_WM_PID")) != quint32(program_.processId()) ||
                display_.text(window, XCB_ATOM_WM_NAME) != QByteArray("Tarvo Menu")) {
                continue;
            }
            if (const std::optional<QRect> frame = display_.geometry(window); frame && frame->width() == 400) {
                return window;
            }
        }
        return std::nullopt;
    }

    bool hasTrayHost() {
        const auto reply = tarvo::test::x11::own(xcb_get_selection_owner_reply(
            display_.connection(), xcb_get_selection_owner(display_.connection(), display_.atom("_NET_SYSTEM_TRAY_S0")),
            nullptr));
        return reply && reply->owner != XCB_NONE;
    }

    tarvo::test::TempXdg xdg_;
    XClient display_;
    QProcess program_;
};

TEST_F(TarvoMenuProgramTest, WithoutATrayTheMenuOpensAsAWindowAndTheDesktopEntrysActionBringsItBack) {
    ASSERT_FALSE(hasTrayHost()) << "the harness's display has a tray host";
    start(program_, {});
    std::optional<xcb_window_t> window;
    // The program gives a tray host a few seconds to come up first.
    ASSERT_TRUE(waitUntil([&] { return (window = menuWindow()).has_value(); }, 20s)) << "no menu window";

    display_.closeWindow(*window);
    ASSERT_TRUE(waitUntil([&] { return !menuWindow().has_value(); })) << "the window did not close";
    EXPECT_EQ(program_.state(), QProcess::Running) << "closing the last window ended the program";

    // The desktop entry's action runs a second copy, which hands the request to the running one.
    QProcess action;
    start(action, {QStringLiteral("--open-menu")});
    ASSERT_TRUE(waitUntil([&] { return action.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(action.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return menuWindow().has_value(); })) << "the action did not open the menu";
}

// Each signal that ends a session or a terminal ends the program from its event loop: a normal
// exit with status 0 and the bus name given back, not death by the signal.
TEST_F(TarvoMenuProgramTest, TheSignalsThatEndASessionEndTheProgramCleanly) {
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        start(program_, {});
        ASSERT_TRUE(waitUntil(menuNameIsTaken, 10s));
        ASSERT_EQ(::kill(static_cast<pid_t>(program_.processId()), signalNumber), 0);
        ASSERT_TRUE(waitUntil([&] { return program_.state() == QProcess::NotRunning; }, 10s));
        EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program_.exitCode(), 0);
        EXPECT_TRUE(waitUntil([] { return !menuNameIsTaken(); }));
    }
}

}  // namespace
