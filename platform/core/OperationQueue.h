#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace plat {

// Runs operations on its own threads, at most maxConcurrentOperationCount at once, started
// in the order they were added. A barrier starts when everything added before it has
// finished, runs alone, and holds back everything added after it; barriers therefore run in
// the order they were added.
//
// An operation that throws is logged and the queue goes on with the next one.
//
// Destruction drops the operations that have not started. What happens to the running ones
// is chosen at construction:
// - waitForRunning (default): the destructor waits for them, so they may use anything that
//   outlives the queue. An operation that never returns makes the destructor wait forever.
// - detachRunning: the destructor returns at once and the running operations finish on their
//   threads, which end by themselves afterwards. For queues whose operations may block for
//   the life of the process (a session waiting on a semaphore until the process ends);
//   such operations must not use the queue or anything that dies with it once it is gone.
// A process that ends through plat::terminate runs no destructor at all and never waits here.
class OperationQueue {
public:
    enum class OnDestruction { waitForRunning, detachRunning };

    OperationQueue(QString name, int maxConcurrentOperationCount,
                   OnDestruction onDestruction = OnDestruction::waitForRunning);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(std::function<void()> operation);
    void addBarrier(std::function<void()> barrier);

    // Operations and barriers added and not yet finished, running ones included.
    int operationCount() const;

    // Blocks until every operation added so far, and any added meanwhile, has finished.
    // From one of this queue's own operations it would wait for itself: it logs and returns.
    void waitUntilAllOperationsAreFinished();

    const QString& name() const { return name_; }
    int maxConcurrentOperationCount() const { return maxConcurrentOperationCount_; }

private:
    struct State;

    void add(std::function<void()> work, bool isBarrier);
    static void runWorker(const std::shared_ptr<State>& state);

    QString name_;
    int maxConcurrentOperationCount_;
    OnDestruction onDestruction_;
    // Shared with the worker threads, so that detached workers never outlive what they use.
    std::shared_ptr<State> state_;
};

}  // namespace plat
