#include "shared/TarvoAppDestination.h"

#include "shared/MenuNotificationHelper.h"
#include "shared/ProgramIdentity.h"
#include "shared/UrlQuery.h"
#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StallMeter.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using tarvo::test::FakeApp;
using tarvo::test::SignedInstallOptions;
using tarvo::test::TestKeyPair;

// Installs copies of the fake program under the product's own bus names and
// opens URLs through the one outbound road, as a development build of Tarvo
// Video would.
class TarvoAppDestinationBusTest : public testing::Test {
protected:
    void SetUp() override { tarvo::initializeProgramIdentity(QStringLiteral("com.tarvo.gif.dev")); }

    void TearDown() override {
        for (const char* name : {"com.tarvo.menu", "com.tarvo.menu.dev"}) {
            FakeApp::terminateOwner(QString::fromLatin1(name));
        }
        tarvo::initializeProgramIdentity(std::nullopt);
    }

    // A copy of the fake installed under `bundleId`, signed as `options` say,
    // that records into `record` when it is started cold, and takes its name
    // `nameAfterMs` after it started.
    tarvo::test::SignedInstall install(const QString& bundleId, const QString& record, const TestKeyPair& key,
                                       SignedInstallOptions options = {}, int nameAfterMs = 0) {
        options.folderName = bundleId + QStringLiteral("-") + QString::number(++installs);
        auto copy = tarvo::test::makeSignedInstall(xdg.dataHome(), bundleId, FakeApp::builtExecutable(), key, options);
        tarvo::test::FakeAppConfig config{bundleId, record, {}, {}, 60000};
        config.nameAfterMs = nameAfterMs;
        EXPECT_TRUE(FakeApp::writeConfigBeside(copy.executable, config));
        return copy;
    }

    QString recordFile(const char* name) const { return scratch.filePath(QString::fromLatin1(name)); }

    tarvo::test::TempXdg xdg;
    QTemporaryDir scratch;
    int installs = 0;
    const QUrl report{QStringLiteral("tarvo-menu://uploaded?path=%2Ftmp%2Fa.mp4&app=tarvoVideo")};
};

TEST_F(TarvoAppDestinationBusTest, VerifiedDevelopmentCopyIsStartedAndGetsTheUrl) {
    const QString record = recordFile("menu-dev.jsonl");
    install(QStringLiteral("com.tarvo.menu.dev"), record, TestKeyPair::buildKey());

    ASSERT_TRUE(tarvo::openURL(report));

    const auto calls = FakeApp::readCalls(record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().uris, QStringList{report.toString(QUrl::FullyEncoded)});
    EXPECT_EQ(calls.front().platformData.value(QStringLiteral("activate")).toBool(), true);
}

TEST_F(TarvoAppDestinationBusTest, UnverifiedCopyCountsAsInstalledButGetsNothing) {
    const QString record = recordFile("unsigned.jsonl");
    SignedInstallOptions unsignedCopy;
    unsignedCopy.sign = false;
    install(QStringLiteral("com.tarvo.menu"), record, TestKeyPair::buildKey(), unsignedCopy);
    const TestKeyPair otherKey;
    install(QStringLiteral("com.tarvo.menu.dev"), record, otherKey);

    EXPECT_TRUE(tarvo::canOpenURL(report));
    EXPECT_FALSE(tarvo::openURL(report));
    EXPECT_TRUE(FakeApp::readCalls(record).empty());
    EXPECT_FALSE(tarvo::AppDestination::installedVersion(tarvo::TarvoAppDestination::menu, true));
}

TEST_F(TarvoAppDestinationBusTest, NothingInstalledOpensNothing) {
    EXPECT_FALSE(tarvo::canOpenURL(report));
    EXPECT_FALSE(tarvo::openURL(report));
    EXPECT_FALSE(tarvo::openURLInBackground(report).get());
}

// Tarvo Menu is not running and takes seconds to come up: URLs opened in the
// background leave the main thread at once (a caller that waited would freeze
// for those seconds, far longer than a busy machine stalls it), arrive in the
// order they were handed over, and answer as the blocking road does.
TEST_F(TarvoAppDestinationBusTest, BackgroundUrlsLeaveTheCallerAtOnceAndArriveInOrder) {
    const QString record = recordFile("slow-menu.jsonl");
    install(QStringLiteral("com.tarvo.menu.dev"), record, TestKeyPair::buildKey(), {}, 3000);
    const QUrl hint(QStringLiteral("tarvo-menu://onboarding?target=video"));
    const QUrl close(QStringLiteral("tarvo-menu://close-onboarding"));

    tarvo::test::StallMeter meter;
    const std::shared_future<bool> first = tarvo::openURLInBackground(hint);
    const std::shared_future<bool> second = tarvo::openURLInBackground(close);
    ASSERT_TRUE(
        tarvo::test::waitUntil([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(1000));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    const auto calls = FakeApp::readCalls(record);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].uris, QStringList{hint.toString(QUrl::FullyEncoded)});
    EXPECT_EQ(calls[1].uris, QStringList{close.toString(QUrl::FullyEncoded)});
}

TEST_F(TarvoAppDestinationBusTest, ReleaseCopyServesWhenTheDevelopmentCopyIsNotVerified) {
    const QString devRecord = recordFile("dev.jsonl");
    const QString releaseRecord = recordFile("release.jsonl");
    SignedInstallOptions wrongTeam;
    wrongTeam.team = QStringLiteral("ZZZZZZZZZZ");
    install(QStringLiteral("com.tarvo.menu.dev"), devRecord, TestKeyPair::buildKey(), wrongTeam);
    SignedInstallOptions versioned;
    versioned.version = QStringLiteral("2.5.0");
    install(QStringLiteral("com.tarvo.menu"), releaseRecord, TestKeyPair::buildKey(), versioned);

    EXPECT_EQ(tarvo::AppDestination::installedVersion(tarvo::TarvoAppDestination::menu, true), QStringLiteral("2.5.0"));
    ASSERT_TRUE(tarvo::openURL(report));
    EXPECT_EQ(FakeApp::readCalls(releaseRecord).size(), 1u);
    EXPECT_TRUE(FakeApp::readCalls(devRecord).empty());
}

// A process that took the bus name first never receives a report, even while
// a verified copy is installed: delivery goes only to an owner running the
// verified executable.
TEST_F(TarvoAppDestinationBusTest, SquatterHoldingTheNameGetsNothing) {
    const QString record = recordFile("verified.jsonl");
    install(QStringLiteral("com.tarvo.menu.dev"), record, TestKeyPair::buildKey());
    FakeApp squatter(QStringLiteral("com.tarvo.menu.dev"));
    ASSERT_TRUE(squatter.start());

    EXPECT_FALSE(tarvo::openURL(report));
    EXPECT_TRUE(squatter.calls().empty());
    EXPECT_TRUE(FakeApp::readCalls(record).empty());
}

// A path with every character a query treats specially reaches Tarvo Menu unchanged.
TEST_F(TarvoAppDestinationBusTest, UploadReportCarriesAwkwardPathsIntact) {
    const QString record = recordFile("report.jsonl");
    install(QStringLiteral("com.tarvo.menu.dev"), record, TestKeyPair::buildKey());
    const QString path = QStringLiteral("/home/me/.cache/com.tarvo.gif/Videos/a b&c=d+e#f%20g?h é.mp4");

    ASSERT_TRUE(tarvo::MenuNotificationHelper::notifyUploadBegin(path, false, std::nullopt, std::nullopt, true,
                                                                 QStringLiteral("/tmp/x&y.mov")));

    const auto calls = FakeApp::readCalls(record);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls.front().uris.size(), 1);
    const QUrl received(calls.front().uris.front(), QUrl::StrictMode);
    EXPECT_EQ(received.scheme(), QStringLiteral("tarvo-menu"));
    EXPECT_EQ(received.host(), QStringLiteral("upload-begin"));
    const auto items = tarvo::decodeQuery(received.query(QUrl::FullyEncoded));
    EXPECT_EQ(tarvo::firstValue(items, QStringLiteral("path")), path);
    EXPECT_EQ(tarvo::firstValue(items, QStringLiteral("sourcePath")), QStringLiteral("/tmp/x&y.mov"));
    EXPECT_EQ(tarvo::firstValue(items, QStringLiteral("app")), QStringLiteral("tarvoVideo"));
}

}  // namespace
