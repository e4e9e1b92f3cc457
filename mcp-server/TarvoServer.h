#pragma once

#include "mcp-server/CaptureTools.h"
#include "mcp-server/CapturedImageRepository.h"
#include "mcp-server/CommandHandler.h"
#include "mcp-server/GetCapturedImage.h"
#include "mcp-server/McpServer.h"
#include "mcp-server/WindowTools.h"
#include "platform/dbus/DesktopSession.h"

#include <chrono>
#include <memory>
#include <vector>

namespace tarvo::mcp {

// What the server is made of besides the protocol; the real ones unless a test
// puts its own in.
struct ServerParts {
    std::unique_ptr<WindowEnumerator> windowEnumerator = std::make_unique<WindowEnumeratorImpl>();
    AppDestinationAccess appDestination = AppDestinationAccess::system();
    std::chrono::milliseconds getWait = GetCapturedImageUseCase::kWait;
    // The session bus's centre when none is given.
    plat::DistributedNotificationCenter* notificationCenter = nullptr;
    // The desktop session the program found. Tools that need what it lacks (the window list an
    // X display, the others the session bus) answer why instead of failing in their own way.
    // None: nothing is checked.
    std::optional<plat::DesktopSession> desktopSession;
};

// The whole server: the protocol engine with its four methods, the result
// store and its observer, and the five tools in their order. Built on the
// main thread, which must go on running its event loop.
class TarvoServer {
public:
    static ServerInfo serverInfo();
    static nlohmann::json capabilities();

    TarvoServer(McpServer::Writer writer, McpServer::Executor executor, ServerParts parts = {});
    TarvoServer(const TarvoServer&) = delete;
    TarvoServer& operator=(const TarvoServer&) = delete;

    McpServer& protocol() { return protocol_; }
    CapturedImageRepositoryImpl& repository() { return repository_; }
    const UploadObserver& uploadObserver() const { return *uploadObserver_; }
    const std::vector<std::unique_ptr<CommandHandler>>& commands() const { return commands_; }
    const GetCapturedImageUseCase& getCapturedImage() const { return *getCapturedImage_; }

    // "tools/call": the first command of that exact name answers.
    ToolResult callTool(const std::string& name, const std::optional<nlohmann::json>& arguments,
                        const CancelToken& cancel);

private:
    void buildCommands(ServerParts& parts);
    void registerHandlers();

    McpServer protocol_;
    CapturedImageRepositoryImpl repository_;
    std::unique_ptr<UploadObserver> uploadObserver_;
    std::vector<std::unique_ptr<CommandHandler>> commands_;
    std::shared_ptr<GetCapturedImageUseCase> getCapturedImage_;
};

}  // namespace tarvo::mcp
