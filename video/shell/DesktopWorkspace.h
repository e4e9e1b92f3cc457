#pragma once

#include "video/shell/Workspace.h"

#include <memory>

namespace plat::x11 {
class ActiveWindow;
}

namespace tarvo::video {

// The workspace of an X11 desktop through EWMH (_NET_ACTIVE_WINDOW and
// _NET_WM_PID), and Qt for this program's own windows. Without an X server or
// a window manager nothing is in front and activation requests go unanswered.
class DesktopWorkspace final : public Workspace {
public:
    DesktopWorkspace();
    ~DesktopWorkspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    bool activate(const RunningApplication& application) override;
    bool isThisApplication(const RunningApplication& application) override;
    bool isThisApplicationActive() override;
    void activateThisApplication() override;

private:
    plat::x11::ActiveWindow* connection();

    std::unique_ptr<plat::x11::ActiveWindow> connection_;
    bool triedToConnect_ = false;
};

}  // namespace tarvo::video
