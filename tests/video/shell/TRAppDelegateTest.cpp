#include "SessionFakes.h"

#include "platform/core/NotificationCenter.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "video/shell/AppTaskQueue.h"
#include "video/shell/AppTasks.h"
#include "video/shell/ConfirmationTask.h"
#include "video/shell/Constants.h"
#include "video/shell/RecordTask.h"
#include "video/shell/TRAppDelegate.h"
#include "video/shell/WindowOrderHelper.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvo::test::EventLog;
using tarvo::test::FakeMasterController;
using tarvo::test::FakeWorkspace;
using tarvo::test::RecordingQueue;
using tarvo::video::ConfirmationTask;
using tarvo::video::RecordTask;
using tarvo::video::TRAppDelegate;
using tarvo::video::URLRequestSender;
using Request = ConfirmationTask::Request;

// What one offered task asks for, read back from the task.
struct Offered {
    std::string kind;  // "record", "skip", "confirm capture", "confirm record"
    std::string flags;
    std::optional<std::int64_t> displayNumber;

    friend bool operator==(const Offered&, const Offered&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Offered& o) {
        return out << o.kind << " [" << o.flags << "] " << (o.displayNumber ? std::to_string(*o.displayNumber) : "-");
    }
};

Offered describe(const tarvo::video::AppTaskPtr& task) {
    std::string prefix;
    auto inner = task;
    if (auto confirmation = std::dynamic_pointer_cast<ConfirmationTask>(task)) {
        prefix = confirmation->request() == Request::capture ? "confirm capture " : "confirm record ";
        inner = confirmation->task();
    }
    if (std::dynamic_pointer_cast<tarvo::video::SkipTask>(inner)) {
        return {prefix + "skip", "", std::nullopt};
    }
    auto record = std::dynamic_pointer_cast<RecordTask>(inner);
    if (!record) {
        return {prefix + "unknown", "", std::nullopt};
    }
    std::string flags;
    if (record->isStillCaptureOnly) flags += "still ";
    if (record->recordsWholeDisplayImmediately) flags += "display ";
    if (record->startsInWindowSelectionMode) flags += "window ";
    if (record->startsInStudioSelectionMode) flags += "studio ";
    return {prefix + "record", flags, record->displayNumber};
}

class TRAppDelegateTest : public testing::Test {
protected:
    std::vector<Offered> offeredFor(const QStringList& urls, const URLRequestSender& sender) {
        RecordingQueue queue;
        TRAppDelegate delegate(
            queue, [this] { return std::make_shared<FakeMasterController>(log); }, {}, [] {});
        delegate.openURLs(urls, sender);
        std::vector<Offered> offered;
        for (const auto& task : queue.added) {
            offered.push_back(describe(task));
        }
        removed = queue.removed;
        return offered;
    }

    EventLog log;
    std::vector<std::type_index> removed;
    const URLRequestSender trusted{true, QStringLiteral("Tarvo Menu"), QStringLiteral("/opt/tarvo/tarvo-menu")};
    const URLRequestSender untrusted{false, QStringLiteral("curious"), QStringLiteral("/home/u/curious")};
};

TEST_F(TRAppDelegateTest, DispatchesByHostAndItems) {
    const struct {
        const char* url;
        std::vector<Offered> expected;
    } cases[] = {
        {"tarvo-video://capture?mode=still&target=display&display=2", {{"record", "still ", std::nullopt}}},
        {"tarvo-video://capture?mode=video&target=window", {{"record", "window ", std::nullopt}}},
        {"tarvo-video://capture?target=studio&timer=3", {{"record", "studio ", std::nullopt}}},
        {"tarvo-video://capture?target=display", {{"record", "display ", std::nullopt}}},
        {"tarvo-video://capture?target=display&display=", {{"record", "display ", std::nullopt}}},
        {"tarvo-video://capture?target=display&display=abc", {{"record", "display ", std::nullopt}}},
        {"tarvo-video://capture?target=display&display=%2B2", {{"record", "display ", 2}}},
        {"tarvo-video://capture?target=display&display=-1", {{"record", "display ", -1}}},
        {"tarvo-video://capture?target=display&display=%2B-1", {{"record", "display ", std::nullopt}}},
        {"tarvo-video://capture?target=display&display=3&display=1", {{"record", "display ", 3}}},
        {"tarvo-gif://capture?target=window", {{"record", "window ", std::nullopt}}},
        {"someone-else://capture?target=window", {{"record", "window ", std::nullopt}}},
        {"tarvo-video://capture?target=Display", {}},
        {"tarvo-video://capture?target=crop", {}},
        {"tarvo-video://capture?target=activeWindow", {}},
        {"tarvo-video://capture?mode=video", {}},
        {"tarvo-video://capture", {}},
        {"tarvo-video://record?target=window", {}},
        {"tarvo-video:capture?target=window", {}},
        {"tarvo-video://grantaccess", {{"skip", "", std::nullopt}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offeredFor({QString::fromUtf8(c.url)}, trusted), c.expected) << c.url;
    }
}

// Hosts are compared exactly as the URL spells them; the port and the user
// information around the host do not count.
TEST_F(TRAppDelegateTest, HostsAreComparedExactlyAsWritten) {
    const std::vector<Offered> window{{"record", "window ", std::nullopt}};
    const std::vector<Offered> skip{{"skip", "", std::nullopt}};
    const struct {
        const char* url;
        std::vector<Offered> expected;
    } cases[] = {
        {"tarvo-video://capture?target=window", window},
        {"tarvo-video://Capture?target=window", {}},
        {"tarvo-video://CAPTURE?target=window", {}},
        {"tarvo-video://capturE/?target=window", {}},
        {"tarvo-video://someone@capture:99/?target=window", window},
        {"tarvo-video://Someone@capture?target=window", window},
        {"tarvo-video://grantaccess", skip},
        {"tarvo-video://GrantAccess", {}},
        {"tarvo-video://grantaccess.", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offeredFor({QString::fromUtf8(c.url)}, trusted), c.expected) << c.url;
    }
}

TEST_F(TRAppDelegateTest, GrantAccessDropsTheOnboardingPreTaskFirst) {
    EXPECT_EQ(offeredFor({QStringLiteral("tarvo-video://grantaccess")}, untrusted),
              (std::vector<Offered>{{"skip", "", std::nullopt}}))
        << "grantaccess is not checked: it can only end a fresh process";
    EXPECT_EQ(removed, (std::vector<std::type_index>{typeid(tarvo::video::OnboardingTask)}));
}

TEST_F(TRAppDelegateTest, UntrustedSendersAreAskedWithTheRequestsKind) {
    EXPECT_EQ(offeredFor({QStringLiteral("tarvo-video://capture?mode=still")}, untrusted),
              (std::vector<Offered>{{"confirm capture record", "still ", std::nullopt}}));
    EXPECT_EQ(offeredFor({QStringLiteral("tarvo-video://capture?target=display&display=2")}, untrusted),
              (std::vector<Offered>{{"confirm record record", "display ", 2}}));
    EXPECT_EQ(offeredFor({QStringLiteral("tarvo-video://capture?target=window")}, URLRequestSender{}),
              (std::vector<Offered>{{"confirm record record", "window ", std::nullopt}}));
    EXPECT_EQ(offeredFor({}, untrusted), std::vector<Offered>{});
}

TEST_F(TRAppDelegateTest, OfTwoRequestsInOneCallOnlyTheFirstBecomesTheSession) {
    auto workspace = std::make_shared<FakeWorkspace>();
    tarvo::video::WindowOrderHelper::setShared(std::make_shared<tarvo::video::WindowOrderHelper>(workspace));
    tarvo::video::AppTaskQueue queue({}, {}, 10ms);
    TRAppDelegate delegate(
        queue, [this] { return std::make_shared<FakeMasterController>(log); }, {}, [] {});
    delegate.openURLs(
        {QStringLiteral("tarvo-video://capture?target=window"), QStringLiteral("tarvo-video://capture?target=studio")},
        trusted);
    delegate.applicationDidFinishLaunching();  // the default session comes too late as well
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return !log.events().empty(); }));
    plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return log.events().size() == 2; }));
    EXPECT_EQ(log.events(), (std::vector<std::string>{"video 1", "teardown"}));
    tarvo::video::WindowOrderHelper::setShared(nullptr);
}

TEST_F(TRAppDelegateTest, LaunchMakesTheRecordingsFolderAndOffersAFreeAreaSession) {
    const tarvo::test::TempXdg xdg;
    RecordingQueue queue;
    TRAppDelegate delegate(
        queue, [this] { return std::make_shared<FakeMasterController>(log); }, {}, [] {});
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(QDir(tarvo::video::Constants::videosDirectory()).exists());
    EXPECT_TRUE(tarvo::video::Constants::videosDirectory().startsWith(xdg.cacheHome()));
    ASSERT_EQ(queue.added.size(), 1u);
    EXPECT_EQ(describe(queue.added[0]), (Offered{"record", "", std::nullopt}));
}

TEST(TRAppDelegateQueueTest, TheProgramsQueueHasItsPreAndPostTasks) {
    const auto queue = TRAppDelegate::makeAppTaskQueue(nullptr);
    ASSERT_EQ(queue->preTasks().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<tarvo::video::AccessControlTask>(queue->preTasks()[0]));
    const auto onboarding = std::dynamic_pointer_cast<tarvo::video::OnboardingTask>(queue->preTasks()[1]);
    ASSERT_TRUE(onboarding);
    EXPECT_EQ(onboarding->target(), QStringLiteral("video"));
    EXPECT_FALSE(queue->isPostTaskTimerArmed());
}

}  // namespace
