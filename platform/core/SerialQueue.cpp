#include "platform/core/SerialQueue.h"

#include "platform/core/Logger.h"
#include "platform/core/ThreadName.h"

#include <QCoreApplication>

#include <exception>
#include <future>
#include <memory>

namespace plat {
namespace {

Logger logger() { return Logger::forCategory(QStringLiteral("SerialQueue")); }

}  // namespace

SerialQueue::SerialQueue(QString label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    workAvailable_.notify_one();
}

void SerialQueue::sync(std::function<void()> work) {
    if (isCurrentThread()) {
        work();
        return;
    }
    // The queued work co-owns the task: this thread may return as soon as the result is set,
    // while the queue thread is still on its way out of the task.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    std::future<void> finished = task->get_future();
    async([task] { (*task)(); });
    finished.get();
}

void SerialQueue::run() {
    nameCurrentThread(label_);
    std::unique_lock lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) {
            return;  // stopping, and everything queued has run
        }
        std::function<void()> work = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        try {
            work();
        } catch (const std::exception& exception) {
            logger().error(
                QStringLiteral("work on queue %1 threw: %2").arg(label_, QString::fromLocal8Bit(exception.what())));
        } catch (...) {
            logger().error(QStringLiteral("work on queue %1 threw a non-standard exception").arg(label_));
        }
        work = nullptr;  // captures die here, not under the lock
        lock.lock();
    }
}

}  // namespace plat
