// A capture asked for from the popover or a hot key, on the session bus, with Tarvo Video played
// by a signed copy of the fake program that is not running and is slow to come up, as Tarvo
// Video is after every session: Tarvo Menu must not freeze while it starts.

#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/apps/TApp.h"
#include "shared/ProgramIdentity.h"
#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StallMeter.h"
#include "tests/support/TempXdg.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using tarvo::test::FakeApp;

// The fake takes seconds to come up (the product waits five for a name), so a caller that waits
// for it freezes that long; a busy machine stalls a loop that waits for nothing far less than the
// bound.
constexpr int kComingUpMs = 3'000;
constexpr std::chrono::milliseconds kStallBound{1'000};

class CaptureRequestBusTest : public testing::Test {
protected:
    void SetUp() override { tarvo::initializeProgramIdentity(QStringLiteral("com.tarvo.menu.dev")); }
    void TearDown() override {
        FakeApp::terminateOwner(kVideo);
        tarvo::initializeProgramIdentity(std::nullopt);
    }

    const QString kVideo = QStringLiteral("com.tarvo.gif.dev");
    tarvo::test::TempXdg xdg;
    QTemporaryDir scratch;
};

TEST_F(CaptureRequestBusTest, TheRequestDoesNotWaitForTarvoVideoToStartAndStillArrives) {
    const QString record = scratch.filePath(QStringLiteral("video.jsonl"));
    const auto video = tarvo::test::makeSignedInstall(xdg.dataHome(), kVideo, FakeApp::builtExecutable(),
                                                      tarvo::test::TestKeyPair::buildKey());
    tarvo::test::FakeAppConfig config;
    config.busName = kVideo;
    config.recordFile = record;
    config.nameAfterMs = kComingUpMs;
    ASSERT_TRUE(FakeApp::writeConfigBeside(video.executable, config));

    const tarvo::menu::TApp app = tarvo::menu::Constants::appInfo(tarvo::menu::Constants::Apps::tarvoVideo);
    ASSERT_FALSE(app.availableCaptureTarget.empty());
    tarvo::test::StallMeter meter;
    app.openCapture({app.availableCaptureTarget.front()}, std::nullopt);
    ASSERT_TRUE(FakeApp::waitForCalls(record, 1));
    EXPECT_LT(meter.longestStall(), kStallBound);
    const auto calls = FakeApp::readCalls(record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, QStringLiteral("Open"));
    ASSERT_EQ(calls[0].uris.size(), 1);
    EXPECT_TRUE(calls[0].uris[0].startsWith(QStringLiteral("tarvo-video://capture?")))
        << calls[0].uris[0].toStdString();
}

}  // namespace
