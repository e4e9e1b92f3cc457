#pragma once

#include "video/shell/AppTask.h"
#include "video/shell/AppTasks.h"
#include "video/shell/ConfirmationTask.h"
#include "video/shell/MasterController.h"
#include "video/shell/URLRequestSender.h"

#include <QStringList>
#include <QUrl>

#include <memory>

namespace tarvo::video {

class AppTaskQueue;
class RecordTask;

// The program's delegate: the launch-time default session and the inbound
// URLs, each turned into at most one task for the queue. URLs are dispatched
// by host alone, compared exactly as written (the scheme is never looked at):
//   "grantaccess"            drop the onboarding pre task, then offer a SkipTask (unchecked)
//   "capture", mode=still    a still capture, after the sender check
//   "capture", target=display|window|studio
//                            a recording of that kind, after the sender check
//   anything else            nothing
class TRAppDelegate {
public:
    TRAppDelegate(TaskQueue& queue, MasterControllerFactory makeMasterController, ConfirmationContext confirmation,
                  Terminator terminate = defaultTerminator());

    // The queue the program runs: pre tasks AccessControlTask, OnboardingTask("video");
    // post tasks QuitOnboardingTask, UpdateTask.
    static std::unique_ptr<AppTaskQueue> makeAppTaskQueue(std::shared_ptr<UpdateController> updateController);

    // Creates the recordings folder and offers the default free-area session.
    void applicationDidFinishLaunching();
    // The URLs of one request as their sender wrote them, with its sender
    // (main thread).
    void openURLs(const QStringList& urls, const URLRequestSender& sender);

private:
    void openCaptureURL(const QUrl& url, const URLRequestSender& sender);
    std::shared_ptr<RecordTask> makeRecordTask() const;

    TaskQueue& queue_;
    MasterControllerFactory makeMasterController_;
    ConfirmationContext confirmation_;
    Terminator terminate_;
};

}  // namespace tarvo::video
