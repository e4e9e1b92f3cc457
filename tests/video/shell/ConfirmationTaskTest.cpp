/*
 * Checks the question put to the user before a requested recording or screenshot runs. A
 * ConfirmationTask wraps another task and shows an alert; on Allow it gives the front back to the
 * application that had it and runs the wrapped task on the same queue thread, while Cancel or a
 * closed alert discards it. enqueueRequest() decides from the sender whether a task is wrapped at
 * all. Scripted alerts and a fake workspace stand in for user and desktop, and the test thread
 * serves the main loop while run() waits elsewhere.
 */
#include "SessionFakes.h"

#include "tests/support/Wait.h"
#include "video/shell/AppTaskQueue.h"
#include "video/shell/ConfirmationTask.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using tarvo::test::EventLog;
using tarvo::test::FakeWorkspace;
using tarvo::test::LoggingTask;
using tarvo::test::RecordingQueue;
using tarvo::test::ScriptedAlerts;
using tarvo::video::ConfirmationContext;
using tarvo::video::ConfirmationTask;
using tarvo::video::RunningApplication;
using tarvo::video::URLRequestSender;
using Request = ConfirmationTask::Request;

// Answers are indices into the alert's button list, so these two must follow its order: Allow,
// then Cancel.
constexpr int kAllow = 0;
constexpr int kCancel = 1;

class ConfirmationTaskTest : public testing::Test {
protected:
    void SetUp() override {
        workspace->front = other;
        // The context refers to the same ScriptedAlerts object as the fixture. Tests therefore
        // script answers by assigning to *alerts; pointing alerts at a new object would leave the
        // context with the old one.
        context.alerts = alerts;
        context.workspace = workspace;
        // Bounds the wait for the other application to come forward; short, because one test waits
        // it out in full.
        context.reactivationTimeout = 300ms;
    }

    // Runs the task on a thread of its own, as the queue does, while this thread serves the main loop.
    void runOnQueueThread(ConfirmationTask& task) {
        // launch::async forces a new thread. A deferred future would never report ready below, and
        // get() would run the task on this thread.
        auto done = std::async(std::launch::async, [&] { task.run(); });
        // A zero wait only asks for the state, so the main loop is served between checks. Should
        // this fail, the ASSERT leaves only this helper, and the future's destructor still waits
        // for run() to end.
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return done.wait_for(0s) == std::future_status::ready; }));
        // Rethrows here whatever run() may have thrown on its thread.
        done.get();
    }

    EventLog log;
    std::shared_ptr<LoggingTask> wrapped = std::make_shared<LoggingTask>(log, "wrapped", true);
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    ConfirmationContext context;
    const RunningApplication other{9, 900};
};

TEST_F(ConfirmationTaskTest, TheAlertNamesTheSenderAndReturnAllowsNothing) {
    *alerts = ScriptedAlerts({kCancel});
    // The %1 in the name must come through untouched. If the text were filled by one arg() call
    // after another, a later value would land inside the name.
    ConfirmationTask task(wrapped, Request::record, QStringLiteral("Look %1 alike"), context,
                          QStringLiteral("/home/u/bin/tarvo-menu"));
    runOnQueueThread(task);
    ASSERT_EQ(alerts->requests.size(), 1u);
    const plat::AlertRequest& alert = alerts->requests[0];
    EXPECT_EQ(alert.messageText, QStringLiteral("\"Look %1 alike\" is requesting a recording of your screen."));
    EXPECT_TRUE(alert.informativeText.startsWith(QStringLiteral("If you allow, Tarvo Video will start recording")));
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("/home/u/bin/tarvo-menu")))
        << "a chosen name alone would not tell the user who asks";
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Allow"), QStringLiteral("Cancel")}));
    EXPECT_EQ(alert.defaultButton, std::nullopt) << "Return must not allow";
    EXPECT_EQ(alert.escapeButton, std::optional<int>(kCancel));
    EXPECT_EQ(workspace->thisActivations, 1) << "the alert comes forward";
}

TEST_F(ConfirmationTaskTest, AnUnnamedSenderIsAnUnknownApp) {
    *alerts = ScriptedAlerts({kCancel});
    // With neither name nor path the message falls back to "An unknown app", and the informative
    // text, compared in full below, says nothing of a path.
    ConfirmationTask task(wrapped, Request::capture, std::nullopt, context);
    runOnQueueThread(task);
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests[0].messageText,
              QStringLiteral("\"An unknown app\" is requesting a screenshot of your screen."));
    EXPECT_EQ(alerts->requests[0].informativeText,
              QStringLiteral("If you allow, Tarvo will capture your screen and upload it."));
}

TEST_F(ConfirmationTaskTest, CancelOrClosingDiscardsTheTask) {
    // A closed alert answers noButton, which must count as a refusal just like Cancel.
    for (int answer : {kCancel, plat::AlertPresenter::noButton}) {
        *alerts = ScriptedAlerts({answer});
        ConfirmationTask task(wrapped, Request::record, QStringLiteral("x"), context);
        runOnQueueThread(task);
        EXPECT_EQ(wrapped->runs, 0) << answer;
        EXPECT_TRUE(workspace->activations.empty());
    }
}

TEST_F(ConfirmationTaskTest, AllowGivesTheFrontBackThenRunsTheTaskOnTheQueueThread) {
    *alerts = ScriptedAlerts({kAllow});
    // Runs inside the wrapped task, right after it logs its name, and so records who is in front
    // at that moment. A check after run() would miss a hand-back that came too late.
    wrapped->block = [this] { log.add(workspace->front == other ? "front given back" : "front still ours"); };
    ConfirmationTask task(wrapped, Request::record, QStringLiteral("x"), context);
    const auto mainThread = std::this_thread::get_id();
    runOnQueueThread(task);
    ASSERT_EQ(workspace->activations.size(), 1u);
    // The task has to note this application before it brings itself forward, because
    // activateThisApplication() replaces front with self.
    EXPECT_EQ(workspace->activations[0], other);
    EXPECT_EQ(log.events(), (std::vector<std::string>{"wrapped", "front given back"}));
    EXPECT_NE(wrapped->thread, mainThread);
}

TEST_F(ConfirmationTaskTest, NoReactivationWhenThisProgramWasInFront) {
    *alerts = ScriptedAlerts({kAllow});
    workspace->front = workspace->self;
    ConfirmationTask task(wrapped, Request::record, QStringLiteral("x"), context);
    runOnQueueThread(task);
    EXPECT_TRUE(workspace->activations.empty());
    EXPECT_EQ(wrapped->runs, 1);
}

TEST_F(ConfirmationTaskTest, AnApplicationThatNeverComesForwardIsGivenUpOn) {
    *alerts = ScriptedAlerts({kAllow});
    // activate() still returns true, but the front stays with this program, so only reading the
    // front again can tell that the hand-back had no effect.
    workspace->activationMovesFront = false;
    ConfirmationTask task(wrapped, Request::record, QStringLiteral("x"), context);
    const auto started = std::chrono::steady_clock::now();
    runOnQueueThread(task);
    EXPECT_GE(std::chrono::steady_clock::now() - started, context.reactivationTimeout);
    EXPECT_EQ(wrapped->runs, 1) << "the task runs all the same";
    // One read before the alert and a single check after it would make two; a third shows repeated
    // reading.
    EXPECT_GT(workspace->frontmostReads, 2) << "the front was polled";
}

TEST_F(ConfirmationTaskTest, TheSingleUseFlagIsTheWrappedTasks) {
    // The queue takes one single-use task at a time and sees only the wrapper, so the wrapper must
    // pass the flag on or a confirmed session would escape that rule.
    EXPECT_TRUE(ConfirmationTask(wrapped, Request::record, {}, context).isSingleUseOnly());
    EXPECT_FALSE(
        ConfirmationTask(std::make_shared<LoggingTask>(log, "plain"), Request::record, {}, context).isSingleUseOnly());
}

TEST_F(ConfirmationTaskTest, TrustedSendersSkipTheAlert) {
    RecordingQueue queue;
    // With the sender's first field true, the queue receives the wrapped task itself, with no
    // ConfirmationTask around it.
    tarvo::video::enqueueRequest(wrapped, Request::record, URLRequestSender{true, QStringLiteral("Tarvo Menu"), {}},
                                 queue, context);
    ASSERT_EQ(queue.added.size(), 1u);
    EXPECT_EQ(queue.added[0], wrapped);

    tarvo::video::enqueueRequest(wrapped, Request::capture, URLRequestSender{false, QStringLiteral("other"), {}}, queue,
                                 context);
    ASSERT_EQ(queue.added.size(), 2u);
    const auto confirmation = std::dynamic_pointer_cast<ConfirmationTask>(queue.added[1]);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->task(), wrapped);
    EXPECT_EQ(confirmation->request(), Request::capture);
    EXPECT_EQ(confirmation->senderName(), QStringLiteral("other"));
    // The alert belongs to run(), and RecordingQueue only stores tasks, so queuing a request must
    // not ask anything yet.
    EXPECT_TRUE(alerts->requests.empty());
}

TEST_F(ConfirmationTaskTest, ASecondRequestDuringASessionIsDroppedWithoutAnAlert) {
    tarvo::video::AppTaskQueue queue({}, {}, 10ms);
    std::promise<void> release;
    auto session = std::make_shared<LoggingTask>(log, "session", true);
    session->block = [future = release.get_future().share()] { future.wait(); };
    queue.add(session);
    // The session is still blocked here and holds the single-use place. The request is single-use
    // as well, wrapped or not, so the queue refuses it before any run() could show an alert.
    tarvo::video::enqueueRequest(wrapped, Request::record, URLRequestSender{}, queue, context);
    release.set_value();
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return session->runs == 1; }));
    // A request the queue had accepted would be queued behind the session and have run once the queue is empty.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return queue.operationQueue().operationCount() == 0; }));
    EXPECT_TRUE(alerts->requests.empty());
    EXPECT_EQ(wrapped->runs, 0);
}

}  // namespace
