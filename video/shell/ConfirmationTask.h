#pragma once

#include "video/shell/AppTask.h"
#include "video/shell/URLRequestSender.h"
#include "video/shell/Workspace.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace plat {
class AlertPresenter;
}

namespace tarvo::video {

// What the alert and the front-order handling of a confirmation use.
struct ConfirmationContext {
    std::shared_ptr<plat::AlertPresenter> alerts;
    std::shared_ptr<Workspace> workspace;
    // After "Allow", the application that was in front is asked to come back
    // and looked for every pollInterval: a desktop raises a window within a few
    // frames. After reactivationTimeout the request runs all the same, so it
    // starts at most about a second after the alert closed.
    std::chrono::milliseconds pollInterval{20};
    std::chrono::milliseconds reactivationTimeout{1000};
};

// Runs a request of a sender outside the maker's team only when the user
// allows it. The alert names the sender (and shows its program's path, since
// a name alone can be chosen by anyone); "Allow" is not the default button,
// so Return does nothing, and Escape cancels.
class ConfirmationTask final : public AppTask {
public:
    enum class Request { capture, record };

    ConfirmationTask(AppTaskPtr task, Request request, std::optional<QString> senderName, ConfirmationContext context,
                     QString senderExecutable = {});

    // The wrapped task's, asked anew each time.
    bool isSingleUseOnly() const override;
    // Queue thread: asks on the main thread; on "Allow" gives the front back to
    // the application that had it and runs the wrapped task here.
    void run() override;
    // Main thread: shows the alert; true when the user chose "Allow".
    bool askPermission();

    const AppTaskPtr& task() const { return task_; }
    Request request() const { return request_; }
    const std::optional<QString>& senderName() const { return senderName_; }

    static QString messageText(Request request, const QString& name);
    static QString informativeText(Request request);

private:
    void reactivate(const RunningApplication& application);

    const AppTaskPtr task_;
    const Request request_;
    const std::optional<QString> senderName_;
    const QString senderExecutable_;
    ConfirmationContext context_;
};

// A trusted sender's task goes to the queue as it is; any other is wrapped in
// a ConfirmationTask, which the queue drops, unasked, once a session exists.
void enqueueRequest(AppTaskPtr task, ConfirmationTask::Request request, const URLRequestSender& sender,
                    TaskQueue& queue, const ConfirmationContext& context);

}  // namespace tarvo::video
