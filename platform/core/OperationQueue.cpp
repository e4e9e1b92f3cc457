/*
 * Runs queued functions on threads that are started on demand up to a fixed limit. Callers append
 * to one deque; a worker waits until the front item may start, takes it, runs it unlocked, then
 * updates the counters and wakes the others. A single mutex guards the deque, the counters and the
 * thread list, which live in a state object that the workers co-own. Destroying the queue empties
 * the deque, tells the workers to stop, and joins or detaches them.
 */
#include "platform/core/OperationQueue.h"

#include "platform/core/Logger.h"
#include "platform/core/ThreadName.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

struct OperationQueue::State {
    struct Item {
        std::function<void()> work;
        bool isBarrier = false;
    };

    State(QString name, int maxConcurrent) : name(std::move(name)), maxConcurrent(maxConcurrent) {}

    // Call with the mutex held. Only the front item is examined, which is how a waiting barrier
    // holds back what follows it. With a limit of 3 and 2 running, a plain item may start, but a
    // barrier waits until running is 0; once it runs, barrierRunning blocks the next item although
    // 1 is below 3.
    bool canStartNext() const {
        if (pending.empty()) {
            return false;
        }
        if (pending.front().isBarrier) {
            return running == 0;
        }
        return running < maxConcurrent && !barrierRunning;
    }

    bool isIdle() const { return pending.empty() && running == 0; }

    const QString name;
    const int maxConcurrent;

    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable becameIdle;
    std::deque<Item> pending;
    int running = 0;
    bool barrierRunning = false;
    // Counts workers from before their wait until they hold the lock again, so a worker already
    // woken may still be included.
    std::size_t idleWorkers = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
};

namespace {

// The queue whose operation the current thread is running, to refuse waits on itself.
thread_local const void* t_currentQueue = nullptr;

Logger logger() { return Logger::forCategory(QStringLiteral("OperationQueue")); }

// An exception leaving a thread's function would end the process, and one leaving the work would
// skip the bookkeeping that lowers the running count.
void runLoggingExceptions(const std::function<void()>& work, const QString& queueName) {
    try {
        work();
    } catch (const std::exception& exception) {
        logger().error(QStringLiteral("an operation on queue %1 threw: %2")
                           .arg(queueName, QString::fromLocal8Bit(exception.what())));
    } catch (...) {
        logger().error(QStringLiteral("an operation on queue %1 threw a non-standard exception").arg(queueName));
    }
}

}  // namespace

void OperationQueue::runWorker(const std::shared_ptr<State>& state) {
    nameCurrentThread(state->name);
    // Serves only as an identity to compare, and is set once because a worker serves one queue for
    // its whole life.
    t_currentQueue = state.get();
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idleWorkers;
        state->workAvailable.wait(lock, [&] { return state->stopping || state->canStartNext(); });
        --state->idleWorkers;
        if (state->stopping) {
            return;
        }
        // Taking the item and counting it as running happen under the same lock, so the queue
        // never looks idle in between: 1 pending and 0 running becomes 0 and 1.
        State::Item item = std::move(state->pending.front());
        state->pending.pop_front();
        ++state->running;
        state->barrierRunning = item.isBarrier;
        lock.unlock();

        runLoggingExceptions(item.work, state->name);
        item.work = nullptr;  // captures die here, not under the lock

        lock.lock();
        --state->running;
        // Correct after a plain operation too: none can run beside a barrier, so the flag was
        // already false.
        state->barrierRunning = false;
        // A finished operation may let a barrier start, or a finished barrier several operations.
        state->workAvailable.notify_all();
        if (state->isIdle()) {
            state->becameIdle.notify_all();
        }
    }
}

// A limit of zero or less becomes 1. The state is built from the two members initialised before it
// and keeps its own copy of the name, as detached workers may outlive the queue.
OperationQueue::OperationQueue(QString name, int maxConcurrentOperationCount, OnDestruction onDestruction)
    : name_(std::move(name)),
      maxConcurrentOperationCount_(std::max(1, maxConcurrentOperationCount)),
      onDestruction_(onDestruction),
      state_(std::make_shared<State>(name_, maxConcurrentOperationCount_)) {}

OperationQueue::~OperationQueue() {
    std::deque<State::Item> dropped;
    std::vector<std::thread> workers;
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Both containers are emptied under the lock but dealt with after it: destroying captures
        // may run foreign code, and a worker needs this mutex to finish before it can be joined.
        dropped.swap(state_->pending);
        workers.swap(state_->workers);
    }
    state_->workAvailable.notify_all();
    state_->becameIdle.notify_all();
    dropped.clear();

    for (std::thread& worker : workers) {
        // A queue destroyed by one of its own operations cannot wait for that operation.
        const bool isCurrentThread = worker.get_id() == std::this_thread::get_id();
        if (onDestruction_ == OnDestruction::waitForRunning && !isCurrentThread) {
            worker.join();
        } else {
            worker.detach();
        }
    }
}

void OperationQueue::addOperation(std::function<void()> operation) { add(std::move(operation), false); }

void OperationQueue::addBarrier(std::function<void()> barrier) { add(std::move(barrier), true); }

void OperationQueue::add(std::function<void()> work, bool isBarrier) {
    const std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
        return;  // added by a running operation while the queue is being destroyed
    }
    state_->pending.push_back({std::move(work), isBarrier});
    // A worker that was just woken has not left the idle count yet, so compare against
    // everything pending: at worst a thread more than needed, never more than the limit.
    const bool needsWorker = state_->idleWorkers < state_->pending.size();
    // With 2 idle workers and 3 items pending a thread is added if the limit allows; with 3 idle,
    // none is.
    if (needsWorker && state_->workers.size() < static_cast<std::size_t>(state_->maxConcurrent)) {
        // The thread's copy of the pointer keeps the state alive. Its first step blocks on the
        // mutex until this method returns.
        state_->workers.emplace_back([state = state_] { runWorker(state); });
    }
    state_->workAvailable.notify_all();
}

int OperationQueue::operationCount() const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->pending.size()) + state_->running;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    // The calling operation is itself counted as running, so the count could never reach zero
    // while it waited.
    if (t_currentQueue == state_.get()) {
        logger().error(QStringLiteral("an operation on queue %1 waited for its own queue").arg(name_));
        return;
    }
    std::unique_lock lock(state_->mutex);
    state_->becameIdle.wait(lock, [&] { return state_->stopping || state_->isIdle(); });
}

}  // namespace plat
