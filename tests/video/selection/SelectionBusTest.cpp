// The selection's end on the session bus, with Tarvo Menu played by a signed copy of the fake
// program that is not running and is slow to come up, as a development build of Tarvo Video finds it.

#include "shared/ProgramIdentity.h"
#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StallMeter.h"
#include "tests/support/TempXdg.h"
#include "tests/video/selection/SelectionFakes.h"
#include "video/selection/CropController.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using tarvo::test::FakeApp;

// The fake takes seconds to come up (the product waits five for a name), so a caller that waits
// for it freezes that long; a busy machine stalls a loop that waits for nothing far less than the
// bound.
constexpr int kComingUpMs = 3'000;
constexpr std::chrono::milliseconds kStallBound{1'000};

class SelectionBusTest : public testing::Test {
protected:
    void SetUp() override { tarvo::initializeProgramIdentity(QStringLiteral("com.tarvo.gif.dev")); }
    void TearDown() override {
        FakeApp::terminateOwner(kMenu);
        tarvo::initializeProgramIdentity(std::nullopt);
    }

    const QString kMenu = QStringLiteral("com.tarvo.menu.dev");
    tarvo::test::TempXdg xdg;
    QTemporaryDir scratch;
};

// The coordinator stops the selection right after the recording has started: the bar must not
// freeze while Tarvo Menu starts (seconds here), and Tarvo Menu still hears that its hint is to
// close.
TEST_F(SelectionBusTest, StoppingDoesNotWaitForTarvoMenuToStartAndTheRequestStillArrives) {
    const QString record = scratch.filePath(QStringLiteral("menu.jsonl"));
    const auto menu = tarvo::test::makeSignedInstall(xdg.dataHome(), kMenu, FakeApp::builtExecutable(),
                                                     tarvo::test::TestKeyPair::buildKey());
    tarvo::test::FakeAppConfig config;
    config.busName = kMenu;
    config.recordFile = record;
    config.nameAfterMs = kComingUpMs;
    ASSERT_TRUE(FakeApp::writeConfigBeside(menu.executable, config));

    tarvo::video::CropController::Dependencies deps;  // the product's road to Tarvo Menu
    deps.studioViews = std::make_shared<tarvo::test::FakeStudioViews>();
    tarvo::video::WindowFinder::Dependencies finder;
    finder.windows = [] { return std::vector<plat::x11::OnScreenWindow>{}; };
    deps.windowFinder = std::make_shared<const tarvo::video::WindowFinder>(std::move(finder));
    tarvo::video::CropController selection(std::move(deps));
    selection.start(tarvo::video::SelectionMode::crop);

    tarvo::test::StallMeter meter;
    selection.stop();
    ASSERT_TRUE(FakeApp::waitForCalls(record, 1));
    EXPECT_LT(meter.longestStall(), kStallBound);
    EXPECT_TRUE(selection.screenOverlays().empty());
    const auto calls = FakeApp::readCalls(record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, QStringLiteral("Open"));
    EXPECT_EQ(calls[0].uris, QStringList{QStringLiteral("tarvo-menu://close-onboarding")});
}

}  // namespace
