#pragma once

#include "platform/net/HttpSession.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tarvo::video {

// The one HTTP session of the video upload. It passes the progress of each
// task's request body, as a fraction from 0 to 0.99 (the rest is the service's
// answer, after which the task reports nothing), to the handler registered
// for that task. Progress and completions arrive on the session's worker
// thread, one at a time. (The names of the notifications exchanged with
// Tarvo Menu live in shared/ProgramContracts.h.)
class UploadProgressSession {
public:
    using ProgressHandler = std::function<void(double fraction)>;

    UploadProgressSession();
    explicit UploadProgressSession(plat::HttpSession::Configuration configuration);
    ~UploadProgressSession();
    UploadProgressSession(const UploadProgressSession&) = delete;
    UploadProgressSession& operator=(const UploadProgressSession&) = delete;

    static UploadProgressSession& shared();

    // Made on first use.
    plat::HttpSession& session();

    // A task for the request, not yet resumed. The handler, when given, is in
    // place before the task can report anything and goes when it completes.
    std::shared_ptr<plat::HttpTask> dataTask(plat::HttpRequest request, ProgressHandler progressHandler,
                                             plat::HttpSession::Completion completion);
    // Drops the task's handler, then cancels it.
    void cancel(const std::shared_ptr<plat::HttpTask>& task);

    // The body-progress report of a task.
    void didSendBodyData(std::int64_t taskIdentifier, std::int64_t bytesSent, std::int64_t totalBytesSent,
                         std::int64_t totalBytesExpectedToSend);
    bool hasProgressHandler(std::int64_t taskIdentifier) const;

private:
    struct Handlers {
        mutable std::mutex lock;
        std::map<std::int64_t, ProgressHandler> progressHandlers;
    };

    plat::HttpSession::Configuration configuration_;
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
    // Declared last so that its worker stops before anything else goes.
    std::once_flag sessionOnce_;
    std::unique_ptr<plat::HttpSession> session_;
};

// The error of an upload stage that ended because the upload was cancelled.
struct UploadCanceledError {};

// Carries the cancellation of one upload across its stages and makes sure the
// upload is finished once. Any thread may call it; closures run outside its lock.
class UploadCancellationToken {
public:
    bool isCanceled() const;
    // Installs the canceler of the stage that starts now, replacing (unrun) any
    // earlier one. On a cancelled token it runs the closure at once and answers false.
    bool setStageCanceler(std::function<void()> canceler);
    void clearStageCanceler();
    // True only for the call that cancelled; runs the stage canceler, if any.
    bool cancel();
    // True only for the first call.
    bool markFinalized();

private:
    mutable std::mutex lock_;
    bool canceled_ = false;
    std::function<void()> stageCanceler_;
    bool didFinalize_ = false;
};

}  // namespace tarvo::video
