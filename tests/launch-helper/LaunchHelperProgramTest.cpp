// tarvo-menu-launch-helper as the desktop session starts it at login, on the
// test's own bus (PrivateBusMain), with Tarvo Menu played by copies of the fake
// program: signed with the build's key (the key the program trusts), unsigned,
// or signed for another identifier.
#include "platform/dbus/ProcessIdentity.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/launch-helper/FakeMenu.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

namespace {

using tarvo::test::FakeApp;
using tarvo::test::installFakeMenu;
using tarvo::test::menuWasStarted;
using tarvo::test::nameHasOwner;
using tarvo::test::waitUntil;

// The Tarvo Menu of this build: the one the program looks for.
const QString kMenuId = tarvo::build::text(tarvo::build::kMenuBundleId);

class LaunchHelperProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        ASSERT_FALSE(nameHasOwner(kMenuId));
        environment.set("XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/no-system-data")));
        recordFile = xdg.root() + QStringLiteral("/menu.jsonl");
    }
    void TearDown() override {
        tarvo::test::stopProcess(helper);
        FakeApp::terminateOwner(kMenuId);
    }

    // Runs the helper to its end; answers whether it ended by itself, with status 0.
    bool runHelper() {
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        helper.start(QStringLiteral(TARVO_LAUNCH_HELPER_PROGRAM), {});
        if (!helper.waitForStarted(10'000)) {
            return false;
        }
        return waitUntil([&] { return helper.state() == QProcess::NotRunning; }) &&
               helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
    }

    tarvo::test::TempXdg xdg;
    tarvo::test::ScopedEnv environment;
    QString recordFile;
    QProcess helper;
};

TEST_F(LaunchHelperProgramTest, StartsTheSignedTarvoMenuWhenItIsNotRunning) {
    const auto installed = installFakeMenu(xdg.dataHome(), kMenuId, recordFile);
    ASSERT_TRUE(runHelper());

    ASSERT_TRUE(waitUntil([&] { return FakeApp::readLaunchArguments(recordFile).has_value(); }));
    EXPECT_EQ(FakeApp::readLaunchArguments(recordFile), QStringList{}) << "started as a user starts it";
    ASSERT_TRUE(waitUntil([] { return nameHasOwner(kMenuId); }));
    const auto owner = plat::ProcessIdentity::owner(kMenuId);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->executable, QFileInfo(installed.executable).canonicalFilePath());
    EXPECT_TRUE(FakeApp::readCalls(recordFile).empty()) << "nothing is sent to it";
}

TEST_F(LaunchHelperProgramTest, QuitsWhenTarvoMenuRuns) {
    const auto installed = installFakeMenu(xdg.dataHome(), kMenuId, recordFile);
    FakeApp running(kMenuId, installed.executable);
    ASSERT_TRUE(running.start());

    ASSERT_TRUE(runHelper());
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return FakeApp::readLaunchArguments(recordFile).has_value(); }))
        << "a second copy was started";
    EXPECT_TRUE(running.calls().empty());
    EXPECT_TRUE(running.isRunning());
}

// Copies that must not be started: the helper ends having started nothing.
// A copy it started would have been executed before the helper ended and
// writes its launch line within milliseconds, well inside the window.
TEST_F(LaunchHelperProgramTest, StartsNoCopyThatFailsTheSignatureCheckNorOneFromASearchPath) {
    struct Case {
        const char* what;
        std::function<void(const QString& dataDir)> install;
    };
    const Case cases[] = {
        {"an unsigned copy (impostor)",
         [&](const QString& dataDir) { installFakeMenu(dataDir, kMenuId, recordFile, {.sign = false}); }},
        {"a copy signed for another identifier",
         [&](const QString& dataDir) {
             installFakeMenu(dataDir, kMenuId, recordFile,
                             {.signedIdentifier = tarvo::build::text(tarvo::build::kVideoBundleId)});
         }},
        {"a signed copy named for a search path",
         [&](const QString& dataDir) {
             const auto installed =
                 installFakeMenu(dataDir, kMenuId, recordFile, {.executableName = QStringLiteral("tarvo-menu")});
             QFile entry(installed.desktopEntry);
             ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
             entry.write("[Desktop Entry]\nType=Application\nName=Tarvo Menu\nExec=tarvo-menu %U\n");
             environment.set("PATH", QFile::encodeName(installed.installDir) + ":/usr/bin:/bin");
         }},
        {"nothing installed", [](const QString&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tarvo::test::TempXdg caseXdg;
        recordFile = caseXdg.root() + QStringLiteral("/menu.jsonl");
        c.install(caseXdg.dataHome());
        ASSERT_TRUE(runHelper());
        EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return menuWasStarted(recordFile, kMenuId); }));
    }
}

}  // namespace
