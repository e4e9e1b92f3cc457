#pragma once

#include "platform/core/OperationQueue.h"
#include "video/shell/AppTask.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

namespace tarvo::video {

// The queue every task of the process runs on.
//
// The first add() runs the pre tasks on the calling thread, once, even when
// the offered task is then dropped. A single-use task is accepted only when no
// task was queued before, so a process runs one session. Each accepted add()
// (re)arms a one-shot timer; when it fires the post tasks are queued as
// barriers, behind everything queued so far. The timer is not armed at
// construction: a process that is still waiting for its first request (a
// service-mode start) must not run its post tasks, and end, before it has one.
//
// Lives on the main thread; add() and remove() are called there.
class AppTaskQueue : public QObject, public TaskQueue {
    Q_OBJECT
public:
    // More operations than a process ever runs at once (its one session, then the post
    // tasks' barriers), so no task waits for a worker.
    static constexpr int kMaxConcurrentOperations = 5;
    // Long enough for a launch's first request (its command line, an Open right after the
    // start) to be accepted before the post tasks are queued behind it.
    static constexpr std::chrono::milliseconds kPostTaskDelay{250};

    AppTaskQueue(std::vector<AppTaskPtr> preTask, std::vector<AppTaskPtr> postTask,
                 std::chrono::milliseconds postTaskDelay = kPostTaskDelay, QObject* parent = nullptr);
    ~AppTaskQueue() override;

    void add(AppTaskPtr task) override;
    void remove(std::type_index type) override;
    using TaskQueue::remove;

    // The timer's action: queues the post tasks as barriers.
    void waitForQueueAndUpdate();

    const std::vector<AppTaskPtr>& preTasks() const { return preTask_; }
    bool isOperationAlreadyQueued() const { return isOperationAlreadyQueued_; }
    bool preTaskDidRun() const { return preTaskDidRun_; }
    bool isPostTaskTimerArmed() const { return newOperationWaitTimer_.isActive(); }
    plat::OperationQueue& operationQueue() { return operationQueue_; }

private:
    // Tasks may block for the whole life of the process (the session waits
    // on its end), so the queue never waits for them when it goes away.
    plat::OperationQueue operationQueue_;
    QTimer newOperationWaitTimer_;
    bool isOperationAlreadyQueued_ = false;
    std::vector<AppTaskPtr> preTask_;
    const std::vector<AppTaskPtr> postTask_;
    bool preTaskDidRun_ = false;
};

}  // namespace tarvo::video
