#pragma once

#include "mcp-server/CommandHandler.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvo::mcp {

struct WindowInfo {
    std::int64_t id = 0;
    QString windowName;
    QString appName;
    bool operator==(const WindowInfo& other) const { return id == other.id; }
};

class WindowEnumerator {
public:
    virtual ~WindowEnumerator() = default;
    // The windows that can be captured, front to back; never fails.
    virtual std::vector<WindowInfo> enumerateWindows() = 0;
};

// The windows of the X display. X11 has no screen-recording permission to
// check: every client may read the window list.
class WindowEnumeratorImpl : public WindowEnumerator {
public:
    std::vector<WindowInfo> enumerateWindows() override;
};

class EnumerateWindowsUseCase {
public:
    explicit EnumerateWindowsUseCase(std::unique_ptr<WindowEnumerator> windowEnumerator)
        : windowEnumerator_(std::move(windowEnumerator)) {}
    std::vector<WindowInfo> execute() { return windowEnumerator_->enumerateWindows(); }

private:
    std::unique_ptr<WindowEnumerator> windowEnumerator_;
};

class EnumerateWindowsCommand : public Command<EnumerateWindowsUseCase> {
public:
    using Command::Command;
    ToolResult handle(const std::optional<nlohmann::json>& arguments, const CancelToken& cancel) override;
};

}  // namespace tarvo::mcp
