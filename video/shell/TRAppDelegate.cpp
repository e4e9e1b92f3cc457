/*
 * Turns the launch and the inbound URLs into tasks and hands them to the queue, without running
 * them itself. A launch queues a plain RecordTask. A capture URL sets options on such a task,
 * which then passes through enqueueRequest() together with the sender and the confirmation
 * context, whereas a grant-access URL goes to the queue directly. The queue is held by reference
 * and has to outlive the delegate.
 */
#include "video/shell/TRAppDelegate.h"

#include "platform/core/Logger.h"
#include "shared/ProgramContracts.h"
#include "video/shell/AppTaskQueue.h"
#include "video/shell/Constants.h"
#include "video/shell/RecordTask.h"
#include "video/shell/URLHelper.h"

#include <QDir>

namespace tarvo::video {
namespace {

const QString kGrantAccessHost = QStringLiteral("grantaccess");
const QString kModeItem = QStringLiteral("mode");
const QString kStillMode = QStringLiteral("still");

}  // namespace

TRAppDelegate::TRAppDelegate(TaskQueue& queue, MasterControllerFactory makeMasterController,
                             ConfirmationContext confirmation, Terminator terminate)
    : queue_(queue),
      makeMasterController_(std::move(makeMasterController)),
      confirmation_(std::move(confirmation)),
      terminate_(std::move(terminate)) {}

std::unique_ptr<AppTaskQueue> TRAppDelegate::makeAppTaskQueue(std::shared_ptr<UpdateController> updateController) {
    std::vector<AppTaskPtr> pre{std::make_shared<AccessControlTask>(),
                                std::make_shared<OnboardingTask>(QString(menu_url::onboarding_target::video))};
    std::vector<AppTaskPtr> post{std::make_shared<QuitOnboardingTask>(),
                                 std::make_shared<UpdateTask>(std::move(updateController))};
    return std::make_unique<AppTaskQueue>(std::move(pre), std::move(post));
}

std::shared_ptr<RecordTask> TRAppDelegate::makeRecordTask() const {
    // The factory runs once for each task, as soon as the task is made; without a factory the task
    // gets a null controller.
    return std::make_shared<RecordTask>(makeMasterController_ ? makeMasterController_() : nullptr);
}

void TRAppDelegate::applicationDidFinishLaunching() {
    // mkpath() also succeeds when the folder already exists, so only a real failure is logged.
    if (!QDir().mkpath(Constants::videosDirectory())) {
        // The session goes on: the recorder reports its own failure to write there.
        plat::Logger::forCategory(QStringLiteral("TRAppDelegate"))
            .error(QStringLiteral("Cannot create the recordings folder"));
    }
    queue_.add(makeRecordTask());
}

void TRAppDelegate::openURLs(const QStringList& urls, const URLRequestSender& sender) {
    for (const QString& url : urls) {
        // Hosts are compared exactly as written: "Capture" is not "capture".
        const std::optional<QString> host = URLHelper::host(url);
        // A URL without a host gives an empty optional, which equals neither name, so it is passed
        // over and the loop goes on with the next URL.
        if (host == kGrantAccessHost) {
            queue_.remove<OnboardingTask>();
            queue_.add(std::make_shared<SkipTask>(terminate_));
        } else if (host == capture_url::host) {
            // StrictMode makes QUrl reject a malformed address, where the default mode would try
            // to correct it.
            openCaptureURL(QUrl(url, QUrl::StrictMode), sender);
        }
    }
}

void TRAppDelegate::openCaptureURL(const QUrl& url, const URLRequestSender& sender) {
    // Tested before the target, so mode=still wins: with mode=still and target=window the result
    // is a still capture. Any other mode is ignored and the target decides.
    if (URLHelper::queryValue(url, kModeItem) == kStillMode) {
        auto task = makeRecordTask();
        task->isStillCaptureOnly = true;
        enqueueRequest(std::move(task), ConfirmationTask::Request::capture, sender, queue_, confirmation_);
        return;
    }
    const auto target = URLHelper::queryValue(url, capture_url::item::target);
    if (!target) {
        return;
    }
    auto task = makeRecordTask();
    if (*target == capture_url::target::display) {
        task->recordsWholeDisplayImmediately = true;
        // The display number is optional; without it the task keeps its own default.
        if (const auto display = URLHelper::queryValue(url, capture_url::item::display)) {
            task->displayNumber = URLHelper::parseDecimal(*display);
        }
    } else if (*target == capture_url::target::window) {
        task->startsInWindowSelectionMode = true;
    } else if (*target == capture_url::target::studio) {
        task->startsInStudioSelectionMode = true;
    } else {
        // An unknown target drops the task just made, and nothing is queued.
        return;
    }
    enqueueRequest(std::move(task), ConfirmationTask::Request::record, sender, queue_, confirmation_);
}

}  // namespace tarvo::video
