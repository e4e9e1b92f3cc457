/*
 * Implements the small tasks around a session: first-launch hint, screen access check, immediate
 * end, update check and closing the hint. URLs and most endings go through injected functions,
 * whose defaults here reach openURLInBackground and plat::terminate. The two URL defaults differ
 * in waiting: the opener blocks in get() for the answer, while the sender ignores the result.
 */
#include "video/shell/AppTasks.h"

#include "platform/core/MainThread.h"
#include "platform/core/Termination.h"
#include "shared/ProgramContracts.h"
#include "shared/TarvoAppDestination.h"
#include "shared/UrlQuery.h"
#include "video/shell/TCCHelper.h"
#include "video/shell/UserDefaultsHelper.h"

namespace tarvo::video {

UrlOpener defaultUrlOpener() {
    return [](const QUrl& url) { return tarvo::openURLInBackground(url).get(); };
}

UrlSender defaultUrlSender() {
    return [](const QUrl& url) { tarvo::openURLInBackground(url); };
}

Terminator defaultTerminator() {
    return [] { plat::terminate(0); };
}

OnboardingTask::OnboardingTask(QString target, UrlSender send) : target_(std::move(target)), send_(std::move(send)) {}

void OnboardingTask::run() {
    if (!UserDefaultsHelper::isTarvoFirstLaunch()) {
        return;
    }
    const auto url = makeUrl(menu_url::scheme, menu_url::host::onboarding, {{menu_url::item::target, target_}});
    if (url) {
        send_(*url);
    }
    // Cleared even when no URL could be built, so a failed attempt is not repeated on the next
    // launch.
    UserDefaultsHelper::setIsTarvoFirstLaunch(false);
}

AccessControlTask::AccessControlTask(std::function<bool()> requestScreenCaptureAccess, Terminator terminate)
    : requestAccess_(std::move(requestScreenCaptureAccess)), terminate_(std::move(terminate)) {
    // An empty function, which is the default argument, is replaced by the TCCHelper request, so
    // run() can call it without a test.
    if (!requestAccess_) {
        requestAccess_ = [] { return TCCHelper::requestScreenCaptureAccess(); };
    }
}

void AccessControlTask::run() {
    if (!requestAccess_()) {
        terminate_();
    }
}

SkipTask::SkipTask(Terminator terminate) : terminate_(std::move(terminate)) {}

void SkipTask::run() { terminate_(); }

UpdateTask::UpdateTask(std::shared_ptr<UpdateController> updateController)
    : updateController_(std::move(updateController)) {}

void UpdateTask::run() {
    // The synchronous call keeps the captured this valid until the check returns. With a null
    // controller, run() just returns and ends nothing.
    plat::runOnMainSync([this] {
        if (updateController_) {
            updateController_->checkForUpdate();
        }
    });
}

QuitOnboardingTask::QuitOnboardingTask(UrlOpener open) : open_(std::move(open)) {}

void QuitOnboardingTask::run() {
    if (const auto url = makeUrl(menu_url::scheme, menu_url::host::closeOnboarding, {})) {
        open_(*url);
    }
}

}  // namespace tarvo::video
