#pragma once

namespace tarvo::menu {

// The login-item registration behind the settings model's launch-at-login
// switch: the state last registered, and a request for a new state (which may
// be refused, silently).
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    virtual bool shouldLaunchAtLogin() const = 0;
    virtual void applyLaunchAtLogin(bool wanted) = 0;
};

}  // namespace tarvo::menu
