/*
 * Runs the pre tasks once on the calling thread, then hands accepted tasks to a worker queue.
 * add() drives this: one flag records that the pre tasks ran, another that a task was accepted.
 * Each accepted task also restarts a timer, whose end leads to waitForQueueAndUpdate() and so to
 * the post tasks.
 */
#include "video/shell/AppTaskQueue.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"

#include <algorithm>

namespace tarvo::video {

AppTask::~AppTask() = default;
TaskQueue::~TaskQueue() = default;

AppTaskQueue::AppTaskQueue(std::vector<AppTaskPtr> preTask, std::vector<AppTaskPtr> postTask,
                           std::chrono::milliseconds postTaskDelay, QObject* parent)
    : QObject(parent),
      operationQueue_(QStringLiteral("AppTaskQueue"), kMaxConcurrentOperations,
                      plat::OperationQueue::OnDestruction::detachRunning),
      preTask_(std::move(preTask)),
      postTask_(std::move(postTask)) {
    newOperationWaitTimer_.setSingleShot(true);
    newOperationWaitTimer_.setInterval(postTaskDelay);
    connect(&newOperationWaitTimer_, &QTimer::timeout, this, &AppTaskQueue::waitForQueueAndUpdate);
}

AppTaskQueue::~AppTaskQueue() = default;

void AppTaskQueue::add(AppTaskPtr task) {
    if (!plat::isMainThread()) {
        plat::Logger::forCategory(QStringLiteral("AppTaskQueue"))
            .error(QStringLiteral("add() called off the main thread"));
    }
    if (!preTaskDidRun_) {
        // Copied: a pre task may remove pre tasks while the list runs.
        const std::vector<AppTaskPtr> preTasks = preTask_;
        for (const AppTaskPtr& preTask : preTasks) {
            preTask->run();
        }
        preTaskDidRun_ = true;
    }
    // With two RecordTasks in a row, the first passes and sets the flag; the second is dropped
    // here and leaves the timer alone.
    if (!task || (task->isSingleUseOnly() && isOperationAlreadyQueued_)) {
        return;
    }
    isOperationAlreadyQueued_ = true;
    operationQueue_.addOperation([task] { task->run(); });
    // A running timer starts over: with 250 ms, adds at 0 and 100 ms queue the post tasks at about
    // 350 ms.
    newOperationWaitTimer_.start();
}

void AppTaskQueue::remove(std::type_index type) {
    // typeid of the dereferenced pointer gives the task's dynamic class, so null entries are
    // tested first and stay.
    std::erase_if(preTask_, [type](const AppTaskPtr& task) { return task && std::type_index(typeid(*task)) == type; });
}

void AppTaskQueue::waitForQueueAndUpdate() {
    for (const AppTaskPtr& task : postTask_) {
        operationQueue_.addBarrier([task] { task->run(); });
    }
}

}  // namespace tarvo::video
