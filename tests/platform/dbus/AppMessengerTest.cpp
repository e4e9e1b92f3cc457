#include "platform/dbus/AppMessenger.h"

#include "tests/support/FakeApp.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvo::test::FakeApp;
using tarvo::test::LogCapture;

// One signed install of the fake program under a bus name no other test uses.
class AppMessengerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(key.isValid());
        install = tarvo::test::makeSignedInstall(xdg.dataHome(), bundleId, FakeApp::builtExecutable(), key);
        app = install.location(bundleId);
    }

    void TearDown() override { FakeApp::terminateOwner(bundleId); }

    tarvo::test::TempXdg xdg;
    tarvo::test::TestKeyPair key;
    QTemporaryDir scratch;
    const QString bundleId = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.messenger"));
    tarvo::test::SignedInstall install;
    plat::AppLocation app;
    // Carries a secret, as upload reports do.
    const QUrl url{QStringLiteral("tarvo-menu://uploaded?url=https%3A%2F%2Fexample.com%2Fi%2F1&token=s3cr3t-t0ken")};
};

TEST_F(AppMessengerTest, RunningVerifiedCopyGetsTheUrlAndTheActivateFlag) {
    FakeApp receiver(bundleId, install.executable);
    ASSERT_TRUE(receiver.start());

    for (const bool activate : {true, false}) {
        SCOPED_TRACE(activate);
        const std::size_t before = receiver.calls().size();
        ASSERT_TRUE(plat::openWithApp(url, app, activate));
        ASSERT_TRUE(receiver.waitForCalls(before + 1));
        const auto call = receiver.calls().back();
        EXPECT_EQ(call.method, QStringLiteral("Open"));
        EXPECT_EQ(call.uris, QStringList{url.toString(QUrl::FullyEncoded)});
        EXPECT_EQ(call.platformData.value(QStringLiteral("activate")), QVariant(activate));
    }
}

TEST_F(AppMessengerTest, ColdStartRunsTheCopyInServiceModeAndDeliversTheUrl) {
    const QString record = scratch.filePath(QStringLiteral("cold.jsonl"));
    ASSERT_TRUE(FakeApp::writeConfigBeside(install.executable, {bundleId, record, {}, {}, 60000}));

    ASSERT_TRUE(plat::openWithApp(url, app, true));

    EXPECT_EQ(FakeApp::readLaunchArguments(record), QStringList{QStringLiteral("--service")});
    const auto calls = FakeApp::readCalls(record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().uris, QStringList{url.toString(QUrl::FullyEncoded)});
}

// A process that holds the name but runs another executable never gets the
// URL, however much it looks like the real one; the secret stays out of the log.
TEST_F(AppMessengerTest, SquatterOnTheNameIsRefusedAndReceivesNothing) {
    struct Case {
        const char* name;
        QString executable;
    };
    const std::vector<Case> squatters{
        {"the same program, run from another folder",
         FakeApp::copyExecutableTo(scratch.filePath(QStringLiteral("elsewhere")))},
        {"another program", FakeApp::builtExecutable()},
    };
    for (const Case& squatterCase : squatters) {
        SCOPED_TRACE(squatterCase.name);
        ASSERT_FALSE(squatterCase.executable.isEmpty());
        LogCapture log;
        FakeApp squatter(bundleId, squatterCase.executable);
        ASSERT_TRUE(squatter.start());

        EXPECT_FALSE(plat::openWithApp(url, app, true));

        // A refused Open is never sent, so there is nothing in flight to wait for.
        EXPECT_TRUE(squatter.calls().empty());
        EXPECT_TRUE(log.contains(QStringLiteral("Refusing")));
        EXPECT_FALSE(log.contains(QStringLiteral("s3cr3t"))) << log.all().join(u'\n').toStdString();
        squatter.stop();
    }
}

TEST_F(AppMessengerTest, CopyThatNeverTakesItsNameTimesOutAndAnswersFalse) {
    // The copy starts, but takes a name of its own choosing.
    const QString otherName = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.elsewhere"));
    const QString record = scratch.filePath(QStringLiteral("late.jsonl"));
    ASSERT_TRUE(FakeApp::writeConfigBeside(install.executable, {otherName, record, {}, {}, 60000}));
    LogCapture log;
    QElapsedTimer elapsed;
    elapsed.start();

    EXPECT_FALSE(plat::openWithApp(url, app, true));

    // Bounded by the 5 s start time-out, far below Qt's 25 s call default.
    EXPECT_LT(elapsed.elapsed(), 15000);
    EXPECT_TRUE(log.contains(QStringLiteral("LSOpenFromURLSpec failed: 2")));
    EXPECT_FALSE(log.contains(QStringLiteral("s3cr3t")));
    EXPECT_TRUE(FakeApp::readCalls(record).empty());
    FakeApp::terminateOwner(otherName);
}

TEST_F(AppMessengerTest, ExecutableThatCannotBeStartedAnswersFalse) {
    LogCapture log;
    plat::AppLocation missing = app;
    missing.executable = scratch.filePath(QStringLiteral("no-such-program"));

    EXPECT_FALSE(plat::openWithApp(url, missing, true));
    EXPECT_TRUE(log.contains(QStringLiteral("LSOpenFromURLSpec failed: 1")));
}

}  // namespace
