/*
 * Puts the user's consent in front of a task that another program asked for. enqueueRequest()
 * decides by the sender whether to wrap the task; the wrapper's run() works on a queue thread and
 * hops to the main thread to use the alert or the workspace. It notes the application in front,
 * asks, gives the front back and only then runs the wrapped task, so the capture can start with
 * that application in front again.
 */
#include "video/shell/ConfirmationTask.h"

#include "platform/core/Localization.h"
#include "platform/core/MainThread.h"
#include "platform/ui/AlertPresenter.h"
#include "video/shell/Workspace.h"

#include <thread>

namespace tarvo::video {

ConfirmationTask::ConfirmationTask(AppTaskPtr task, Request request, std::optional<QString> senderName,
                                   ConfirmationContext context, QString senderExecutable)
    : task_(std::move(task)),
      request_(request),
      senderName_(std::move(senderName)),
      senderExecutable_(std::move(senderExecutable)),
      context_(std::move(context)) {}

// Passing on the wrapped task's answer lets the queue drop a second session request before an
// alert is shown.
bool ConfirmationTask::isSingleUseOnly() const { return task_ && task_->isSingleUseOnly(); }

QString ConfirmationTask::messageText(Request request, const QString& name) {
    const QString format = request == Request::capture
                               ? plat::localized(QStringLiteral("\"%1\" is requesting a screenshot of your screen."))
                               : plat::localized(QStringLiteral("\"%1\" is requesting a recording of your screen."));
    // One arg() call: a name that itself holds "%1" is not expanded again.
    return format.arg(name);
}

QString ConfirmationTask::informativeText(Request request) {
    return request == Request::capture
               ? plat::localized(QStringLiteral("If you allow, Tarvo will capture your screen and upload it."))
               : plat::localized(QStringLiteral(
                     "If you allow, Tarvo Video will start recording your screen and upload it. If microphone or "
                     "system audio recording is on, that audio is recorded too."));
}

bool ConfirmationTask::askPermission() {
    const QString name = senderName_.value_or(plat::localized(QStringLiteral("An unknown app")));
    plat::AlertRequest alert;
    alert.messageText = messageText(request_, name);
    alert.informativeText = informativeText(request_);
    if (!senderExecutable_.isEmpty()) {
        alert.informativeText +=
            QStringLiteral("\n\n") + plat::localized(QStringLiteral("Program: %1")).arg(senderExecutable_);
    }
    alert.buttons = {plat::localized(QStringLiteral("Allow")), plat::localized(QStringLiteral("Cancel"))};
    alert.defaultButton = std::nullopt;
    alert.escapeButton = 1;
    if (context_.workspace) {
        context_.workspace->activateThisApplication();
    }
    // Buttons are numbered as listed above: 0 is Allow, 1 is Cancel. Any other answer, or a
    // missing presenter, counts as a refusal.
    return context_.alerts && context_.alerts->present(alert) == 0;
}

void ConfirmationTask::run() {
    std::optional<RunningApplication> previous;
    bool allowed = false;
    plat::runOnMainSync([&] {
        if (context_.workspace) {
            // Read before askPermission(), which brings this program forward and could make it the
            // one in front.
            previous = context_.workspace->frontmostApplication();
        }
        allowed = askPermission();
    });
    if (!allowed) {
        return;
    }
    bool previousIsThisApp = false;
    if (previous && context_.workspace) {
        plat::runOnMainSync([&] { previousIsThisApp = context_.workspace->isThisApplication(*previous); });
    }
    // If this program was in front already, or nothing was known to be, there is nobody to give
    // the front back to and the task starts straight away.
    if (previous && !previousIsThisApp) {
        reactivate(*previous);
    }
    if (task_) {
        task_->run();
    }
}

// Gives the front back and waits (on this queue thread) until the desktop
// shows it there, or gives up after the time-out; the task runs either way.
void ConfirmationTask::reactivate(const RunningApplication& application) {
    plat::runOnMainSync([&] { context_.workspace->activate(application); });
    // With the defaults of 20 and 1000 ms this makes at most about 50 checks. The sleep is on the
    // queue thread, so the main thread stays free for events between them.
    const auto deadline = std::chrono::steady_clock::now() + context_.reactivationTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        bool inFront = false;
        // An empty answer, when nothing is in front, does not equal the application, so polling
        // goes on.
        plat::runOnMainSync([&] { inFront = context_.workspace->frontmostApplication() == application; });
        if (inFront) {
            return;
        }
        std::this_thread::sleep_for(context_.pollInterval);
    }
}

void enqueueRequest(AppTaskPtr task, ConfirmationTask::Request request, const URLRequestSender& sender,
                    TaskQueue& queue, const ConfirmationContext& context) {
    if (sender.isTarvo) {
        queue.add(std::move(task));
        return;
    }
    queue.add(
        std::make_shared<ConfirmationTask>(std::move(task), request, sender.displayName, context, sender.executable));
}

}  // namespace tarvo::video
