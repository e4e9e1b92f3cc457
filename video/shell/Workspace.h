#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace tarvo::video {

// A running application as the desktop shows it: its active top-level window
// and the process that owns it, when the window names one.
struct RunningApplication {
    std::uint32_t window = 0;
    std::optional<std::int64_t> pid;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The desktop's front-to-back order of applications, as far as this program
// needs it. Used on the main thread.
class Workspace {
public:
    virtual ~Workspace();

    // The application in front; none when the desktop names none (no window manager).
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Asks the desktop to bring the application forward; false when the request could not be made.
    virtual bool activate(const RunningApplication& application) = 0;
    virtual bool isThisApplication(const RunningApplication& application) = 0;
    // Whether this program is the active application now.
    virtual bool isThisApplicationActive() = 0;
    // Brings this program and all its windows forward.
    virtual void activateThisApplication() = 0;
};

}  // namespace tarvo::video
