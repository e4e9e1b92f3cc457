// The launch helper's start rule in the test process, on the test's own bus
// (PrivateBusMain), with Tarvo Menu played by signed copies of the fake program.
// Here the identifier is chosen per test, so both kinds of build are covered.
#include "launch-helper/AppDelegate.h"

#include "platform/dbus/ProcessIdentity.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/launch-helper/FakeMenu.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>

using tarvo::launch_helper::AppDelegate;
using tarvo::test::FakeApp;
using tarvo::test::installFakeMenu;
using tarvo::test::nameHasOwner;
using tarvo::test::waitUntil;
using Outcome = AppDelegate::Outcome;

namespace tarvo::launch_helper {
inline void PrintTo(AppDelegate::Outcome outcome, std::ostream* out) { *out << "Outcome " << int(outcome); }
}  // namespace tarvo::launch_helper

namespace {

const QString kRelease = tarvo::build::text(tarvo::build::release::kMenuBundleId);
const QString kDevelopment = kRelease + tarvo::build::text(tarvo::build::kDevelopmentSuffix);

class AppDelegateTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        systemDataDir = xdg.root() + QStringLiteral("/system-data");
        environment.set("XDG_DATA_DIRS", QFile::encodeName(systemDataDir));
    }
    void TearDown() override {
        for (const QString& name : ownedNames) {
            QDBusConnection::sessionBus().unregisterService(name);
        }
        for (const QString& name : {kRelease, kDevelopment}) {
            FakeApp::terminateOwner(name);
        }
    }

    QString record(const QString& name) const { return xdg.root() + u'/' + name + QStringLiteral(".jsonl"); }

    // The test process takes the name: a program that is no signed Tarvo Menu.
    void own(const QString& name) {
        ASSERT_TRUE(QDBusConnection::sessionBus().registerService(name));
        ownedNames << name;
    }

    // Waits until a copy recording to `recordFile` was started with no arguments
    // and holds the name, and answers the executable that holds it.
    QString waitForStartedMenu(const QString& recordFile, const QString& name) {
        EXPECT_TRUE(waitUntil([&] { return FakeApp::readLaunchArguments(recordFile).has_value(); }))
            << "nothing was started";
        EXPECT_EQ(FakeApp::readLaunchArguments(recordFile), QStringList{}) << "started with arguments";
        EXPECT_TRUE(waitUntil([&] { return nameHasOwner(name); }));
        const auto owner = plat::ProcessIdentity::owner(name);
        return owner ? owner->executable : QString();
    }

    tarvo::test::TempXdg xdg;
    tarvo::test::ScopedEnv environment;
    QString systemDataDir;
    QStringList ownedNames;
};

// Only this build's own identifier counts as Tarvo Menu running.
TEST_F(AppDelegateTest, OnlyAnOwnerOfExactlyTheIdentifierCountsAsRunning) {
    struct Case {
        QString menu;   // this build's Tarvo Menu
        QString owned;  // the name someone holds
        Outcome outcome;
    };
    for (const Case& c : {Case{kRelease, kDevelopment, Outcome::menuAppLaunched},
                          Case{kDevelopment, kRelease, Outcome::menuAppLaunched},
                          Case{kRelease, kRelease + QStringLiteral(".helper"), Outcome::menuAppLaunched},
                          Case{kRelease, kRelease, Outcome::menuAppRunning},
                          Case{kDevelopment, kDevelopment, Outcome::menuAppRunning}}) {
        SCOPED_TRACE((c.menu + QStringLiteral(" with ") + c.owned + QStringLiteral(" taken")).toStdString());
        QDir(xdg.dataHome()).removeRecursively();
        const QString recordFile = record(c.menu + c.owned);
        const auto install = installFakeMenu(xdg.dataHome(), c.menu, recordFile);
        own(c.owned);

        EXPECT_EQ(AppDelegate(c.menu).launchMenuAppIfNeeded(), c.outcome);
        if (c.outcome == Outcome::menuAppLaunched) {
            EXPECT_EQ(waitForStartedMenu(recordFile, c.menu), QFileInfo(install.executable).canonicalFilePath());
            ASSERT_TRUE(FakeApp::terminateOwner(c.menu));
        }
        QDBusConnection::sessionBus().unregisterService(c.owned);
        ownedNames.removeAll(c.owned);
    }
}

// Whoever holds the name, Tarvo Menu could not take it: nothing is started,
// and a holder that is not a signed Tarvo Menu is named in the log.
TEST_F(AppDelegateTest, AnOwnerThatIsNoSignedTarvoMenuIsLoggedAndNothingIsStarted) {
    const QString recordFile = record(QStringLiteral("installed"));
    const auto installed = installFakeMenu(xdg.dataHome(), kRelease, recordFile);

    {
        tarvo::test::LogCapture log;
        own(kRelease);  // the test process: not signed
        EXPECT_EQ(AppDelegate(kRelease).launchMenuAppIfNeeded(), Outcome::menuAppRunning);
        EXPECT_TRUE(log.contains(QStringLiteral("not a signed copy of Tarvo Menu"))) << "the squatter is reported";
        QDBusConnection::sessionBus().unregisterService(kRelease);
        ownedNames.clear();
    }
    {
        FakeApp running(kRelease, installed.executable);
        ASSERT_TRUE(running.start());
        tarvo::test::LogCapture log;
        EXPECT_EQ(AppDelegate(kRelease).launchMenuAppIfNeeded(), Outcome::menuAppRunning);
        EXPECT_FALSE(log.contains(QStringLiteral("not a signed copy"))) << "the signed copy is not reported";
        EXPECT_TRUE(running.calls().empty()) << "the helper sends the running copy nothing";
    }
    EXPECT_FALSE(FakeApp::readLaunchArguments(recordFile).has_value());
}

// The installed copies that must never be started, and what the helper says about them.
TEST_F(AppDelegateTest, OnlyACopySignedForTheIdentifierIsStarted) {
    const tarvo::test::TestKeyPair otherKey;
    struct Case {
        const char* what;
        std::function<void(const QString& recordFile)> install;
        Outcome outcome;
    };
    const Case cases[] = {
        {"nothing installed", [](const QString&) {}, Outcome::menuAppNotInstalled},
        {"an unsigned copy",
         [&](const QString& recordFile) { installFakeMenu(xdg.dataHome(), kRelease, recordFile, {.sign = false}); },
         Outcome::noVerifiedCopy},
        {"a copy signed for another identifier",
         [&](const QString& recordFile) {
             installFakeMenu(xdg.dataHome(), kRelease, recordFile, {.signedIdentifier = kDevelopment});
         },
         Outcome::noVerifiedCopy},
        {"a copy signed with another key",
         [&](const QString& recordFile) { installFakeMenu(xdg.dataHome(), kRelease, recordFile, {}, otherKey); },
         Outcome::noVerifiedCopy},
        {"an entry whose program is missing",
         [&](const QString& recordFile) {
             const auto install = installFakeMenu(xdg.dataHome(), kRelease, recordFile);
             QFile::remove(install.executable);
         },
         Outcome::menuAppNotInstalled},
        {"a signed copy that cannot be started",
         [&](const QString&) {
             const QString notAProgram = xdg.root() + QStringLiteral("/not-a-program");
             QFile file(notAProgram);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("no interpreter line, no machine code\n");
             file.close();
             tarvo::test::makeSignedInstall(xdg.dataHome(), kRelease, notAProgram,
                                            tarvo::test::TestKeyPair::buildKey());
         },
         Outcome::launchFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(xdg.dataHome()).removeRecursively();
        const QString recordFile = record(QString::fromUtf8(c.what));
        c.install(recordFile);
        EXPECT_EQ(AppDelegate(kRelease).launchMenuAppIfNeeded(), c.outcome);
        EXPECT_FALSE(FakeApp::readLaunchArguments(recordFile).has_value());
        EXPECT_FALSE(nameHasOwner(kRelease));
    }
}

// The entry that wins by XDG precedence is not trusted for that: the first
// copy that passes the check is the one started.
TEST_F(AppDelegateTest, TheFirstSignedCopyIsStartedNotThePreferredEntry) {
    const QString preferredRecord = record(QStringLiteral("preferred"));
    const QString signedRecord = record(QStringLiteral("signed"));
    installFakeMenu(xdg.dataHome(), kRelease, preferredRecord, {.sign = false});
    const auto signedCopy = installFakeMenu(systemDataDir, kRelease, signedRecord);

    EXPECT_EQ(AppDelegate(kRelease).launchMenuAppIfNeeded(), Outcome::menuAppLaunched);
    EXPECT_EQ(waitForStartedMenu(signedRecord, kRelease), QFileInfo(signedCopy.executable).canonicalFilePath());
    EXPECT_FALSE(FakeApp::readLaunchArguments(preferredRecord).has_value());
}

}  // namespace
