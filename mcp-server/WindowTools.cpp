/*
 * Reads the X display's capturable windows and turns them into tool output, one text item per
 * window. The command goes through its use case to the enumerator on each call, so nothing is
 * cached between calls.
 */
#include "mcp-server/WindowTools.h"

#include "platform/x11/WindowList.h"

namespace tarvo::mcp {

std::vector<WindowInfo> WindowEnumeratorImpl::enumerateWindows() {
    std::vector<WindowInfo> windows;
    for (const plat::x11::ListedWindow& window : plat::x11::capturableWindows()) {
        windows.push_back({static_cast<std::int64_t>(window.id), window.title, window.appName});
    }
    return windows;
}

ToolResult EnumerateWindowsCommand::handle(const std::optional<nlohmann::json>&, const CancelToken&) {
    const auto windows = useCase().execute();
    if (windows.empty()) {
        return ToolResult::text("No windows found", true);
    }
    ToolResult result;
    // All three values go into a single arg() call, which substitutes in one pass: a title
    // containing "%3" stays as it is.
    for (const WindowInfo& window : windows) {
        // Titles go out as they are; the JSON layer escapes them.
        result.content.push_back(
            ContentItem::makeText(QStringLiteral("id: %1, title: %2, appName: %3")
                                      .arg(QString::number(window.id), window.windowName, window.appName)
                                      .toStdString()));
    }
    return result;
}

}  // namespace tarvo::mcp
