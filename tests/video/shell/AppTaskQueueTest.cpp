/*
 * Exercises a task queue, the record task that occupies it during a session, and the helper that
 * hands the front back to another application. The queue tests send logging tasks through pre
 * tasks, session and post tasks and read the order off one shared EventLog; a promise holds a
 * session open where timing matters. The record tests run the task on a thread of its own, since
 * run() returns only after the session-end notification, while the test thread polls. The shared
 * WindowOrderHelper is global state, so the record fixture sets it before each test and clears it
 * afterwards.
 */
#include "SessionFakes.h"

#include "platform/core/NotificationCenter.h"
#include "tests/support/Wait.h"
#include "video/shell/AppTaskQueue.h"
#include "video/shell/RecordTask.h"
#include "video/shell/WindowOrderHelper.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using tarvo::test::DerivedLoggingTask;
using tarvo::test::EventLog;
using tarvo::test::expectNothingWithin;
using tarvo::test::FakeMasterController;
using tarvo::test::FakeWorkspace;
using tarvo::test::kSchedulingSlack;
using tarvo::test::LoggingTask;
using tarvo::test::waitUntil;
using tarvo::video::AppTaskQueue;
using tarvo::video::RecordTask;
using tarvo::video::WindowOrderHelper;
using Events = std::vector<std::string>;

class AppTaskQueueTest : public testing::Test {
protected:
    std::shared_ptr<LoggingTask> task(const std::string& name, bool singleUse = false) {
        return std::make_shared<LoggingTask>(log, name, singleUse);
    }
    // The queue shares the four tasks with the fixture, so a test can read their runs and thread
    // fields after the queue has used them. The delay is that of the timer that queues the post
    // tasks.
    std::unique_ptr<AppTaskQueue> queue(std::chrono::milliseconds delay = 50ms) {
        return std::make_unique<AppTaskQueue>(std::vector<tarvo::video::AppTaskPtr>{pre1, pre2},
                                              std::vector<tarvo::video::AppTaskPtr>{post1, post2}, delay);
    }

    // Has to stay first: the initialisers below call task(), which hands this log to each
    // LoggingTask by reference, and members are destroyed in reverse order, so the log outlives
    // the fixture's own tasks.
    EventLog log;
    std::shared_ptr<LoggingTask> pre1 = task("pre1");
    std::shared_ptr<LoggingTask> pre2 = task("pre2");
    std::shared_ptr<LoggingTask> post1 = task("post1");
    std::shared_ptr<LoggingTask> post2 = task("post2");
};

TEST_F(AppTaskQueueTest, PreTasksRunOnceOnTheCallingThreadBeforeTheFirstTask) {
    auto q = queue();
    auto session = task("session", true);
    q->add(session);
    // The session task may already be running on its worker, so only the start is fixed here.
    const Events afterAdd = log.events();
    ASSERT_GE(afterAdd.size(), 2u) << "pre tasks run inside add()";
    EXPECT_EQ(Events(afterAdd.begin(), afterAdd.begin() + 2), (Events{"pre1", "pre2"}));
    EXPECT_EQ(pre1->thread, std::this_thread::get_id());
    // Five events are the two pre tasks, the session and the two post tasks, which follow once the
    // 50 ms timer has fired.
    ASSERT_TRUE(waitUntil([&] { return log.events().size() == 5; }));
    EXPECT_EQ(log.events(), (Events{"pre1", "pre2", "session", "post1", "post2"}));
    // LoggingTask sets its plain thread field before it logs. Having seen "session" through the
    // log's mutex, this thread reads a value that is fully written.
    EXPECT_NE(session->thread, std::this_thread::get_id());
    EXPECT_EQ(pre1->runs, 1);
}

TEST_F(AppTaskQueueTest, PreTasksRunEvenForADroppedTask) {
    auto q = queue();
    q->add(nullptr);  // stands for nothing accepted; the pre tasks are due all the same
    EXPECT_EQ(log.events(), (Events{"pre1", "pre2"}));
    EXPECT_TRUE(q->preTaskDidRun());
    // A null task counts neither as a queued operation nor as a reason to start the post-task
    // timer.
    EXPECT_FALSE(q->isOperationAlreadyQueued());
    EXPECT_FALSE(q->isPostTaskTimerArmed());
}

TEST_F(AppTaskQueueTest, OnlyTheFirstSingleUseTaskIsAcceptedAndADropDoesNotRearmTheTimer) {
    // The longer delay keeps the timer from firing before the check that follows the first add().
    auto q = queue(200ms);
    std::promise<void> release;
    auto first = task("first", true);
    // share() is needed because std::function only holds copyable callables, and a plain
    // std::future can only be moved.
    first->block = [future = release.get_future().share()] { future.wait(); };
    auto second = task("second", true);
    auto plain = task("plain", false);

    q->add(first);
    ASSERT_TRUE(q->isPostTaskTimerArmed());
    // The first task cannot finish before the promise is set, so this one meets a single-use task
    // that is still in the queue and is dropped.
    q->add(second);
    q->add(plain);  // not single-use: accepted behind the first
    release.set_value();
    // The post tasks are queued last. Once post2 has run, whatever was accepted before it has run
    // too, so a zero count for the second task is final.
    ASSERT_TRUE(waitUntil([&] { return post2->runs == 1; }));
    EXPECT_EQ(second->runs, 0);
    EXPECT_EQ(plain->runs, 1);
    EXPECT_EQ(pre1->runs, 1);
    const Events events = log.events();
    EXPECT_EQ(Events(events.end() - 2, events.end()), (Events{"post1", "post2"}));
}

TEST_F(AppTaskQueueTest, NoPostTasksBeforeATaskWasAccepted) {
    constexpr auto kPostTaskDelay = 20ms;
    auto q = queue(kPostTaskDelay);
    EXPECT_FALSE(q->isPostTaskTimerArmed());
    // Armed at construction, the timer would have queued the post tasks after its delay.
    EXPECT_TRUE(expectNothingWithin([&] { return q->isPostTaskTimerArmed() || post1->runs > 0; },
                                    kPostTaskDelay + kSchedulingSlack));
    // A queue that sat idle for longer than its delay still takes its first task, and only this
    // add() starts the timer.
    q->add(task("late session", true));
    ASSERT_TRUE(waitUntil([&] { return post2->runs == 1; }));
    EXPECT_EQ(post1->runs, 1) << "the post tasks are queued once, behind the session";
}

TEST_F(AppTaskQueueTest, PostTasksWaitBehindARunningSession) {
    auto q = queue(20ms);
    std::promise<void> release;
    auto session = task("session", true);
    session->block = [future = release.get_future().share()] { future.wait(); };
    q->add(session);
    // The timer reads as disarmed once it has fired, which marks the moment the post tasks are in
    // the queue while the session is still held by its promise.
    ASSERT_TRUE(waitUntil([&] { return !q->isPostTaskTimerArmed(); })) << "the post tasks were never queued";
    // Queued as plain operations, they would start on a free worker at once.
    EXPECT_TRUE(expectNothingWithin([&] { return post1->runs > 0; }, kSchedulingSlack))
        << "a post task ran while the session was still running";
    release.set_value();
    // LoggingTask logs before it raises runs, so a count of 1 means that "post2" is already in the
    // log.
    ASSERT_TRUE(waitUntil([&] { return post2->runs == 1; }));
    EXPECT_EQ(log.events().back(), "post2");
}

TEST_F(AppTaskQueueTest, RemoveMatchesTheExactClassOnly) {
    auto derived = std::make_shared<DerivedLoggingTask>(log, "derived");
    AppTaskQueue q({pre1, derived, pre2}, {});
    // pre1 and pre2 are of the base class and must stay, in their old order.
    q.remove<DerivedLoggingTask>();
    ASSERT_EQ(q.preTasks().size(), 2u);
    EXPECT_EQ(q.preTasks()[0], pre1);
    EXPECT_EQ(q.preTasks()[1], pre2);

    // Now the other way round: a DerivedLoggingTask is also a LoggingTask, so a match by
    // dynamic_cast would take both. Comparing exact types removes pre1 alone.
    AppTaskQueue other({pre1, derived}, {});
    other.remove<LoggingTask>();
    ASSERT_EQ(other.preTasks().size(), 1u);
    EXPECT_EQ(other.preTasks()[0], derived);

    other.remove<FakeMasterController>();  // a type no pre task has
    EXPECT_EQ(other.preTasks().size(), 1u);
}

// Runs RecordTask against a fake desktop. The task is given only a coordinator, so the desktop
// reaches it through the shared WindowOrderHelper installed here.
class RecordTaskTest : public testing::Test {
protected:
    void SetUp() override {
        workspace = std::make_shared<FakeWorkspace>();
        // Differs from FakeWorkspace::self, {1, 100}, so a test can tell another application in
        // front from this program in front.
        workspace->front = tarvo::video::RunningApplication{7, 700};
        WindowOrderHelper::setShared(std::make_shared<WindowOrderHelper>(workspace));
    }
    // Without this, the next test in the process would find a helper that still works on this
    // test's workspace.
    void TearDown() override { WindowOrderHelper::setShared(nullptr); }

    std::shared_ptr<RecordTask> recordTask() {
        return std::make_shared<RecordTask>(std::make_shared<FakeMasterController>(log));
    }
    static void postSessionEnd(const std::any& object = {}) {
        plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification, object);
    }

    EventLog log;
    std::shared_ptr<FakeWorkspace> workspace;
};

TEST_F(RecordTaskTest, StartsTheCoordinatorByTheFirstFlagSet) {
    struct Case {
        bool still, display, window, studio;
        std::optional<std::int64_t> number;
        std::string expected;
    };
    // Rows with several flags fix the precedence: all four give "still", display with window gives
    // "display main", window with studio gives "video 1". The figure after "video" is the
    // selection mode as an int, 0 when no flag is set; a whole-display start without a number logs
    // "main".
    const Case cases[] = {
        {false, false, false, false, {}, "video 0"},     {false, false, true, false, {}, "video 1"},
        {false, false, false, true, {}, "video 2"},      {false, true, false, false, 2, "display 2"},
        {false, true, false, false, {}, "display main"}, {true, true, true, true, 2, "still"},
        {false, true, true, false, {}, "display main"},  {false, false, true, true, {}, "video 1"},
    };
    for (const Case& c : cases) {
        EventLog events;
        RecordTask task(std::make_shared<FakeMasterController>(events));
        task.isStillCaptureOnly = c.still;
        task.recordsWholeDisplayImmediately = c.display;
        task.startsInWindowSelectionMode = c.window;
        task.startsInStudioSelectionMode = c.studio;
        task.displayNumber = c.number;
        // startSession() activates this program, and the fake then puts self in front. Without the
        // reset, each later row would begin with this program in front instead of {7, 700}.
        workspace->front = tarvo::video::RunningApplication{7, 700};
        task.startSession();
        EXPECT_EQ(events.events(), (Events{c.expected})) << c.expected;
    }
    EXPECT_EQ(WindowOrderHelper::shared().frontmostApp(), (tarvo::video::RunningApplication{7, 700}));
    EXPECT_EQ(workspace->front, workspace->self) << "the session brings this program forward";
    // One activation for each row, eight in all.
    EXPECT_EQ(workspace->thisActivations, int(std::size(cases)));
}

TEST_F(RecordTaskTest, TheSessionEndsAtTheFirstPostWhoeverPostsIt) {
    const std::vector<std::any> objects{std::any(), std::any(42), std::any(std::string("poster"))};
    for (const std::any& object : objects) {
        EventLog events;
        auto task = std::make_shared<RecordTask>(std::make_shared<FakeMasterController>(events));
        std::atomic<bool> returned = false;
        std::size_t eventsOnReturn = 0;
        // run() blocks until the session ends, so it gets its own thread; the test thread must
        // stay free to serve the main loop, where the teardown is expected.
        std::thread queueThread([&] {
            task->run();
            // Written before the atomic flag is set and read only after the flag was seen, so this
            // plain variable needs no lock.
            eventsOnReturn = events.events().size();
            returned = true;
        });
        // The session must have started before the end is posted; the start is the first event in
        // the log.
        ASSERT_TRUE(waitUntil([&] { return events.events().size() == 1; }));
        EXPECT_FALSE(returned);
        postSessionEnd(object);
        postSessionEnd(object);  // a second post changes nothing
        ASSERT_TRUE(waitUntil([&] { return returned && events.events().size() == 2; }));
        queueThread.join();
        EXPECT_EQ(events.events(), (Events{"video 0", "teardown"}));
        // The post tasks come after the task: the teardown is over by then.
        EXPECT_EQ(eventsOnReturn, 2U);
    }
}

TEST_F(RecordTaskTest, APostFromAnotherThreadEndsTheSession) {
    auto task = recordTask();
    std::atomic<bool> returned = false;
    std::thread queueThread([&] {
        task->run();
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return log.events().size() == 1; }));
    // The poster is joined at once, so the post is made before the wait begins.
    // FakeMasterController logs a different text for a teardown off the main thread, so a plain
    // "teardown" shows that the work was moved there.
    std::thread([] { postSessionEnd(); }).join();
    ASSERT_TRUE(waitUntil([&] { return returned && log.events().size() == 2; }));
    queueThread.join();
    EXPECT_EQ(log.events().back(), "teardown");
}

TEST_F(RecordTaskTest, ADroppedRecordTaskNeverStartsItsCoordinator) {
    AppTaskQueue q({}, {}, 10ms);
    // The first task logs here, which leaves the fixture's log to the coordinator alone: if it
    // stays empty, the coordinator was neither started nor torn down.
    EventLog other;
    auto first = std::make_shared<LoggingTask>(other, "first", true);
    q.add(first);
    q.add(recordTask());
    postSessionEnd();
    // Accepted, the record task would be queued behind the first and counted until it ended.
    ASSERT_TRUE(waitUntil([&] { return first->runs == 1 && q.operationQueue().operationCount() == 0; }));
    EXPECT_TRUE(log.events().empty());
}

TEST_F(RecordTaskTest, TheFrontIsHandedBackOnlyWhileThisProgramIsActive) {
    WindowOrderHelper& helper = WindowOrderHelper::shared();
    helper.restorePreviousFrontmostApp();
    EXPECT_TRUE(workspace->activations.empty()) << "nothing stored yet";

    // Stores {7, 700}. The refused restore below must not use up the stored value, because the
    // last restore succeeds without storing it again.
    helper.setFrontmostApp();
    workspace->thisActive = false;
    helper.restorePreviousFrontmostApp();
    EXPECT_TRUE(workspace->activations.empty()) << "this program is not active";

    workspace->thisActive = true;
    helper.restorePreviousFrontmostApp();
    ASSERT_EQ(workspace->activations.size(), 1u);
    EXPECT_EQ(workspace->activations[0], (tarvo::video::RunningApplication{7, 700}));
}

}  // namespace
