/*
 * Routes the body progress of each HTTP task to the handler registered under the task's
 * identifier, and carries one upload's cancellation from stage to stage. dataTask() wires a task
 * so that its reports reach didSendBodyData() and its completion removes the handler. The handler
 * map is shared between callers and the session's worker, so it is touched only under its lock,
 * while handlers, completions and stage cancelers run after the lock is released.
 */
#include "video/upload/UploadProgressSession.h"

#include <algorithm>

namespace tarvo::video {
namespace {

// Every byte of a small body can sit in the sockets' buffers while the service has read little of
// it and not answered; a task reports no progress after its answer, so the share it reports stops
// short of the whole and the upload never looks finished while it waits.
constexpr double kMostFractionBeforeAnswer = 0.99;

}  // namespace

UploadProgressSession::UploadProgressSession() : UploadProgressSession(plat::HttpSession::Configuration{}) {}

UploadProgressSession::UploadProgressSession(plat::HttpSession::Configuration configuration)
    : configuration_(configuration) {}

UploadProgressSession::~UploadProgressSession() = default;

UploadProgressSession& UploadProgressSession::shared() {
    static UploadProgressSession instance;
    return instance;
}

plat::HttpSession& UploadProgressSession::session() {
    std::call_once(sessionOnce_, [this] { session_ = std::make_unique<plat::HttpSession>(configuration_); });
    return *session_;
}

std::shared_ptr<plat::HttpTask> UploadProgressSession::dataTask(plat::HttpRequest request,
                                                                ProgressHandler progressHandler,
                                                                plat::HttpSession::Completion completion) {
    const std::weak_ptr<Handlers> weakHandlers = handlers_;
    // The wrapper is built before the task exists, so it reads the identifier from a shared cell
    // that is filled as soon as the task is made. The caller must resume the task only after this
    // method returns; by then both the cell and the handler are in place.
    auto identifier = std::make_shared<std::int64_t>(-1);
    auto wrapper = [weakHandlers, identifier, completion = std::move(completion)](
                       const QByteArray& data, const std::optional<plat::HttpResponse>& response,
                       const std::optional<plat::UrlError>& error) {
        if (auto handlers = weakHandlers.lock()) {
            std::lock_guard lock(handlers->lock);
            // The handler goes before the completion runs, so code in the completion already finds
            // hasProgressHandler() false.
            handlers->progressHandlers.erase(*identifier);
        }
        if (completion) {
            completion(data, response, error);
        }
    };
    auto progress = [this, weakHandlers](plat::HttpTask& task, std::int64_t sent, std::int64_t total,
                                         std::int64_t expected) {
        if (weakHandlers.lock()) {
            didSendBodyData(task.identifier(), sent, total, expected);
        }
    };
    auto task = session().dataTask(std::move(request), std::move(wrapper), std::move(progress));
    *identifier = task->identifier();
    if (progressHandler) {
        std::lock_guard lock(handlers_->lock);
        handlers_->progressHandlers[task->identifier()] = std::move(progressHandler);
    }
    return task;
}

void UploadProgressSession::cancel(const std::shared_ptr<plat::HttpTask>& task) {
    {
        // With the handler erased first, reports that look it up from now on find none. One that
        // copied its handler just before may still deliver a last fraction.
        std::lock_guard lock(handlers_->lock);
        handlers_->progressHandlers.erase(task->identifier());
    }
    task->cancel();
}

void UploadProgressSession::didSendBodyData(std::int64_t taskIdentifier, std::int64_t, std::int64_t totalBytesSent,
                                            std::int64_t totalBytesExpectedToSend) {
    // A total of zero or less gives no usable ratio, and zero would divide by zero.
    if (totalBytesExpectedToSend < 1) {
        return;
    }
    ProgressHandler handler;
    {
        std::lock_guard lock(handlers_->lock);
        const auto found = handlers_->progressHandlers.find(taskIdentifier);
        if (found == handlers_->progressHandlers.end()) {
            return;
        }
        // Called from a copy outside the lock, so a handler may itself call cancel(), which takes
        // the same lock.
        handler = found->second;
    }
    const double ratio = static_cast<double>(totalBytesSent) / static_cast<double>(totalBytesExpectedToSend);
    // 50 of 200 bytes gives 0.25; 200 of 200 gives 0.99, not 1.
    handler(std::clamp(ratio, 0.0, kMostFractionBeforeAnswer));
}

bool UploadProgressSession::hasProgressHandler(std::int64_t taskIdentifier) const {
    std::lock_guard lock(handlers_->lock);
    return handlers_->progressHandlers.contains(taskIdentifier);
}

bool UploadCancellationToken::isCanceled() const {
    std::lock_guard lock(lock_);
    return canceled_;
}

bool UploadCancellationToken::setStageCanceler(std::function<void()> canceler) {
    {
        std::unique_lock lock(lock_);
        if (!canceled_) {
            stageCanceler_ = std::move(canceler);
            return true;
        }
    }
    // Reached only on a cancelled token: a cancel that fell between two stages still stops the
    // stage that is just starting.
    if (canceler) {
        canceler();
    }
    return false;
}

void UploadCancellationToken::clearStageCanceler() {
    // Declared before the lock so that it is destroyed after it: whatever the closure owns is
    // released with the mutex free.
    std::function<void()> dropped;
    std::lock_guard lock(lock_);
    dropped.swap(stageCanceler_);
}

bool UploadCancellationToken::cancel() {
    std::function<void()> canceler;
    {
        std::lock_guard lock(lock_);
        if (canceled_) {
            return false;
        }
        canceled_ = true;
        // Taking the closure out under the lock means it runs at most once, and it may use the
        // token again without a deadlock.
        canceler.swap(stageCanceler_);
    }
    if (canceler) {
        canceler();
    }
    return true;
}

bool UploadCancellationToken::markFinalized() {
    std::lock_guard lock(lock_);
    // The exchange yields the old value, false for the first caller alone, so of several racing
    // endings one wins.
    return !std::exchange(didFinalize_, true);
}

}  // namespace tarvo::video
