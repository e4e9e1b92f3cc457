/*
 * Passes requests about the desktop's front to a Workspace and keeps one remembered application
 * between them. setFrontmostApp() has to run before activateThisApp(), or this program could be
 * the one remembered.
 */
#include "video/shell/WindowOrderHelper.h"

#include "video/shell/DesktopWorkspace.h"

namespace tarvo::video {
namespace {

std::shared_ptr<WindowOrderHelper>& sharedInstance() {
    static std::shared_ptr<WindowOrderHelper> instance;
    return instance;
}

}  // namespace

WindowOrderHelper::WindowOrderHelper(std::shared_ptr<Workspace> workspace) : workspace_(std::move(workspace)) {}

WindowOrderHelper& WindowOrderHelper::shared() {
    auto& instance = sharedInstance();
    if (!instance) {
        instance = std::make_shared<WindowOrderHelper>(std::make_shared<DesktopWorkspace>());
    }
    return *instance;
}

void WindowOrderHelper::setShared(std::shared_ptr<WindowOrderHelper> helper) { sharedInstance() = std::move(helper); }

void WindowOrderHelper::setFrontmostApp() { frontmostApp_ = workspace_->frontmostApplication(); }

void WindowOrderHelper::restorePreviousFrontmostApp() {
    // If the user has switched to another application meanwhile, this program is not active and
    // the front stays where they put it.
    if (frontmostApp_ && workspace_->isThisApplicationActive()) {
        workspace_->activate(*frontmostApp_);
    }
}

void WindowOrderHelper::activateThisApp() { workspace_->activateThisApplication(); }

}  // namespace tarvo::video
