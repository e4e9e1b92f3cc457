#pragma once

#include "video/shell/Workspace.h"

#include <memory>
#include <optional>

namespace tarvo::video {

// Remembers which application was in front when a session began, brings this
// program forward for the selection, and hands the front back once recording
// runs. Main thread only.
class WindowOrderHelper {
public:
    explicit WindowOrderHelper(std::shared_ptr<Workspace> workspace);

    // The process's instance, made on first use on the desktop's workspace;
    // replaceable (tests).
    static WindowOrderHelper& shared();
    static void setShared(std::shared_ptr<WindowOrderHelper> helper);

    const std::optional<RunningApplication>& frontmostApp() const { return frontmostApp_; }
    void setFrontmostApp(std::optional<RunningApplication> application) { frontmostApp_ = std::move(application); }

    // Stores the application in front now.
    void setFrontmostApp();
    // Activates the stored application, only while this program is active.
    void restorePreviousFrontmostApp();
    void activateThisApp();

    Workspace& workspace() { return *workspace_; }
    const std::shared_ptr<Workspace>& sharedWorkspace() const { return workspace_; }

private:
    std::shared_ptr<Workspace> workspace_;
    std::optional<RunningApplication> frontmostApp_;
};

}  // namespace tarvo::video
