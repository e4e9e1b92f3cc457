// tarvo-menu on an X server of the test's own with a signed fake Tarvo Video installed: the
// default video shortcut, typed as the user types it, starts a capture in Tarvo Video.
#include "BusNames.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/platform/x11/XServerFixture.h"
#include "tests/support/FakeApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvo::test::FakeApp;
using tarvo::test::kMenuBusName;
using tarvo::test::waitUntil;

// Tarvo Video as a development build of Tarvo Menu looks for it first.
const QString kDevelopmentVideoBusName = QStringLiteral("com.tarvo.gif.dev");
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kAltL = 0xffe9;

bool nameIsTaken(const QString& name) { return QDBusConnection::sessionBus().interface()->isServiceRegistered(name); }

TEST(HotKeysProgramTest, DefaultVideoShortcutStartsACaptureInTarvoVideo) {
    tarvo::test::x11::PrivateXServer server;
    ASSERT_FALSE(server.display().isEmpty());
    tarvo::test::x11::XClient user(server.display());
    ASSERT_TRUE(user.isConnected());
    tarvo::test::TempXdg xdg;
    tarvo::test::ScopedEnv environment;
    // Only what the test installs is found: no system data dirs.
    environment.set("XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/no-system-data")));
    ASSERT_FALSE(nameIsTaken(kMenuBusName)) << "another copy of the program is running";

    QTemporaryDir scratch;
    const QString record = scratch.filePath(QStringLiteral("video.jsonl"));
    const auto video = tarvo::test::makeSignedInstall(xdg.dataHome(), kDevelopmentVideoBusName,
                                                      FakeApp::builtExecutable(), tarvo::test::TestKeyPair::buildKey());
    ASSERT_TRUE(FakeApp::writeConfigBeside(video.executable, {kDevelopmentVideoBusName, record, {}, {}, 60000}));

    QProcess program;
    QProcessEnvironment programEnvironment = QProcessEnvironment::systemEnvironment();
    programEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    programEnvironment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.display()));
    program.setProcessEnvironment(programEnvironment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TARVO_MENU_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10'000));

    // The shortcuts are registered as the program starts, before it shows anything; with no tray
    // on this display it opens its menu as a window once launching is done.
    const auto programShowsAWindow = [&] {
        for (const xcb_window_t window : user.children(user.root())) {
            if (user.isViewable(window) &&
                user.value32(window, user.atom("_NET_WM_PID")) == quint32(program.processId())) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(programShowsAWindow, 20s)) << "the program did not come up";

    ASSERT_TRUE(user.pressKey(kShiftL));
    ASSERT_TRUE(user.pressKey(kAltL));
    ASSERT_TRUE(user.typeKey('v'));
    ASSERT_TRUE(user.releaseKey(kAltL));
    ASSERT_TRUE(user.releaseKey(kShiftL));
    EXPECT_TRUE(FakeApp::waitForCalls(record, 1, 20s)) << "Tarvo Video got no capture";
    const auto calls = FakeApp::readCalls(record);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].uris, QStringList{QStringLiteral("tarvo-video://capture?target=crop&display=1")});

    tarvo::test::stopProcess(program);
    FakeApp::terminateOwner(kDevelopmentVideoBusName);
}

}  // namespace
