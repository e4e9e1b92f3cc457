// tarvo-menu started as the desktop starts it, on the harness's X server and session bus, which
// have no tray host: the menu opens as a window, the desktop entry's action brings it back, the
// first launch shows the onboarding and registers the signed launch helper, and the signals that
// end a session end the program the way Quit does.
#include "BusNames.h"
#include "menu/shell/SharedSettingStore.h"
#include "platform/apps/AutostartEntry.h"
#include "platform/apps/DesktopEntry.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/x11/XClient.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

using namespace std::chrono_literals;
using tarvo::test::kMenuBusName;
using tarvo::test::waitUntil;
using tarvo::test::x11::XClient;

const QString kHelperId = tarvo::build::text(tarvo::build::kLaunchHelperBundleId);
// The first-run onboarding card, in points (= pixels on the harness's display).
constexpr QSize kOnboardingSize{680, 441};

bool menuNameIsTaken() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kMenuBusName); }

class TarvoMenuProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display_.isConnected()) << "needs the harness's X server";
        ASSERT_FALSE(menuNameIsTaken()) << "another copy of the program is running";
        // Only what the test installs is found: no system data dirs.
        environment_.set("XDG_DATA_DIRS", QFile::encodeName(xdg_.root() + QStringLiteral("/no-system-data")));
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

    // A window of the program: mapped, titled with the product's name, of the width (and the
    // height, when given) asked for.
    std::optional<xcb_window_t> programWindow(int width, std::optional<int> height = std::nullopt) {
        for (const xcb_window_t window : display_.children(display_.root())) {
            if (!display_.isViewable(window) ||
                display_.value32(window, display_.atom("_NET_WM_PID")) != quint32(program_.processId()) ||
                display_.text(window, XCB_ATOM_WM_NAME) != QByteArray("Tarvo Menu")) {
                continue;
            }
            const std::optional<QRect> frame = display_.geometry(window);
            if (frame && frame->width() == width && (!height || frame->height() == *height)) {
                return window;
            }
        }
        return std::nullopt;
    }
    // The program's menu as a window: 400 points wide.
    std::optional<xcb_window_t> menuWindow() { return programWindow(400); }
    std::optional<xcb_window_t> onboardingWindow() {
        return programWindow(kOnboardingSize.width(), kOnboardingSize.height());
    }

    bool hasTrayHost() {
        const auto reply = tarvo::test::x11::own(xcb_get_selection_owner_reply(
            display_.connection(), xcb_get_selection_owner(display_.connection(), display_.atom("_NET_SYSTEM_TRAY_S0")),
            nullptr));
        return reply && reply->owner != XCB_NONE;
    }

    tarvo::test::TempXdg xdg_;
    tarvo::test::ScopedEnv environment_;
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

// The first launch shows the onboarding card and registers the installed launch helper as the
// login item, but only a helper signed by the maker; the next launch shows no card.
TEST_F(TarvoMenuProgramTest, TheFirstLaunchShowsTheOnboardingAndRegistersOnlyASignedLaunchHelper) {
    const tarvo::test::TestKeyPair otherKey;
    const struct {
        const char* name;
        const tarvo::test::TestKeyPair& key;
        bool registered;
    } cases[] = {{"signed by the maker", tarvo::test::TestKeyPair::buildKey(), true},
                 {"signed with another key", otherKey, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const tarvo::test::TempXdg xdg;  // a first launch each time
        const tarvo::test::SignedInstall helper =
            tarvo::test::makeSignedInstall(xdg.dataHome(), kHelperId, QStringLiteral("/bin/true"), test.key);
        start(program_, {});
        // The login item is settled before launching finishes, so before the card shows.
        ASSERT_TRUE(waitUntil([&] { return onboardingWindow().has_value(); }, 20s)) << "no onboarding card";
        const QString entryPath = plat::AutostartEntry(kHelperId).filePath();
        if (test.registered) {
            const auto entry = plat::DesktopEntry::load(entryPath);
            ASSERT_TRUE(entry.has_value()) << "no login item";
            EXPECT_EQ(entry->execArguments(), QStringList{QFileInfo(helper.executable).canonicalFilePath()});
        } else {
            EXPECT_FALSE(QFileInfo::exists(entryPath)) << "an impostor became the login item";
        }
        // Stored right after the card showed.
        EXPECT_TRUE(waitUntil([] {
            return tarvo::menu::sharedSettingValue(tarvo::menu::SharedSettingKey::isFirstLaunch) == plat::Json(false);
        }));
        tarvo::test::stopProcess(program_);

        // The next launch: once its menu window shows, launching has finished without a card.
        start(program_, {});
        ASSERT_TRUE(waitUntil([&] { return menuWindow().has_value(); }, 20s)) << "no menu window";
        EXPECT_FALSE(onboardingWindow().has_value()) << "the onboarding showed again";
        EXPECT_EQ(QFileInfo::exists(entryPath), test.registered);
        tarvo::test::stopProcess(program_);
    }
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
