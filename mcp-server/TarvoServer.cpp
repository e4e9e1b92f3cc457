/*
 * Joins the capture tools to the MCP protocol engine. The constructor makes the upload observer,
 * then the commands, then the request handlers that look through those commands. The observer, the
 * capture use cases and the get use case are all given the one repository, which links a capture
 * to the later call that collects it. A tools/call request has its parameters checked here and
 * then goes to the command of that name. A tool whose part of the session is missing is wrapped,
 * so it stays listed but answers with the reason.
 */
#include "mcp-server/TarvoServer.h"

#include "mcp-server/ImageEncoder.h"

#include <string>
#include <string_view>

namespace tarvo::mcp {

using json = nlohmann::json;

namespace {

constexpr auto kAfterCapture =
    " After a short delay, the uploaded image and its URL can be retrieved using the get-captured-image tool.";

// A capture tool's description: what it captures, then how its result is collected.
std::string captureDescription(std::string_view what) {
    std::string description(what);
    description += kAfterCapture;
    return description;
}

// A tool whose part of the desktop session is missing: it answers why, and how to give it.
class NeedsDesktopSession : public CommandHandler {
public:
    NeedsDesktopSession(std::unique_ptr<CommandHandler> tool, const QString& why)
        : tool_(std::move(tool)),
          answer_("No desktop session was found for this user, so this tool cannot work: " + why.toStdString() +
                  ". Start the MCP client inside the user's desktop session, or set DISPLAY and "
                  "DBUS_SESSION_BUS_ADDRESS in the environment of this server's configuration.") {}

    // Definition and name come from the wrapped tool, so a client sees the same tool list with or
    // without a desktop session.
    const ToolDefinition& tool() const override { return tool_->tool(); }
    const std::string& name() const override { return tool_->name(); }
    ToolResult handle(const std::optional<json>&, const CancelToken&) override {
        return ToolResult::text(answer_, true);
    }

private:
    // Never run, but it must live as long as this wrapper: tool() and name() return the references
    // it gives out.
    std::unique_ptr<CommandHandler> tool_;
    std::string answer_;
};

// An empty reason means nothing is missing, and the tool passes through unwrapped. Only one branch
// of the choice runs, so the tool is moved once.
std::unique_ptr<CommandHandler> needing(std::unique_ptr<CommandHandler> tool, const QString& why) {
    return why.isEmpty() ? std::move(tool) : std::make_unique<NeedsDesktopSession>(std::move(tool), why);
}

}  // namespace

ServerInfo TarvoServer::serverInfo() { return {"tarvo", "0.1.0"}; }

json TarvoServer::capabilities() { return json{{"tools", {{"listChanged", true}}}}; }

TarvoServer::TarvoServer(McpServer::Writer writer, McpServer::Executor executor, ServerParts parts)
    : protocol_(serverInfo(), capabilities(), std::move(writer), std::move(executor)) {
    // A null pointer selects the default centre; a given one is used by reference.
    plat::DistributedNotificationCenter& center =
        parts.notificationCenter ? *parts.notificationCenter : plat::DistributedNotificationCenter::defaultCenter();
    // Made before any command exists, so no capture can be started through this server ahead of
    // it. The class declares repository_ before the observer and the commands, so it is destroyed
    // after them.
    uploadObserver_ = std::make_unique<UploadObserver>(repository_, center);
    buildCommands(parts);
    registerHandlers();
}

void TarvoServer::buildCommands(ServerParts& parts) {
    // Capturing and collecting the results go through the session bus; the window list reads the X display.
    const QString whyNoBus = parts.desktopSession ? parts.desktopSession->whyNoBus : QString();
    const QString whyNoDisplay = parts.desktopSession ? parts.desktopSession->whyNoDisplay : QString();
    // Makes a new Capturer per call; the three capture tools differ here in their target only.
    // appDestination is passed without a move because each of those calls needs it again.
    const auto capturer = [&](TarvoTarget target) {
        return std::make_shared<Capturer>(TarvoSettings{target, std::nullopt}, parts.appDestination);
    };
    // The order of these push_back calls is the order in which tools/list reports the tools and
    // callTool searches them.
    commands_.push_back(needing(makeTool<CaptureScreenCommand>(
                                    std::make_shared<CaptureScreenUseCase>(capturer(TarvoTarget::crop), repository_),
                                    "tarvo_capture_and_upload_region",
                                    captureDescription("Captures a screenshot of a selected portion of the screen.")),
                                whyNoBus));
    commands_.push_back(needing(makeTool<CaptureScreenCommand>(
                                    std::make_shared<CaptureScreenUseCase>(capturer(TarvoTarget::display), repository_),
                                    "tarvo_capture_and_upload_primary_screen",
                                    captureDescription("Captures a screenshot of the entire screen.")),
                                whyNoBus));
    commands_.push_back(needing(std::make_unique<CaptureWindowCommand>(
                                    CaptureWindowCommand::definition(),
                                    std::make_shared<CaptureWindowUseCase>(capturer(TarvoTarget::window), repository_)),
                                whyNoBus));
    // The enumerator is moved out of parts here, so parts.windowEnumerator is null afterwards.
    commands_.push_back(needing(
        makeTool<EnumerateWindowsCommand>(std::make_shared<EnumerateWindowsUseCase>(std::move(parts.windowEnumerator)),
                                          "tarvo_list_capturable_windows",
                                          "Returns a list of WindowId, application name, and title of currently "
                                          "displayed windows"),
        whyNoDisplay));
    // Held by the member as well as by the command, so getCapturedImage() reaches the very object
    // the tool uses, even when the command is wrapped for want of a session bus.
    getCapturedImage_ =
        std::make_shared<GetCapturedImageUseCase>(repository_, std::make_unique<Base64Encoder>(), parts.getWait);
    commands_.push_back(needing(
        makeTool<GetCapturedImageCommand>(
            getCapturedImage_, "tarvo_get_captured_image",
            "Returns the uploaded image(s) and their URL(s) if previously captured screenshots have finished "
            "uploading. If multiple uploads are complete, multiple results will be returned. If the upload is not "
            "yet complete, please wait a moment and call this tool again."),
        whyNoBus));
}

// Calls arrive through the executor and may overlap. The search takes no lock because commands_ is
// filled during construction and not changed later; a change at run time would need one. An
// unknown name gives a tool result with a text, not a protocol error.
ToolResult TarvoServer::callTool(const std::string& name, const std::optional<json>& arguments,
                                 const CancelToken& cancel) {
    for (const auto& command : commands_) {
        if (command->name() == name) {
            return command->handle(arguments, cancel);
        }
    }
    return ToolResult::text("Tool not found.", true);
}

void TarvoServer::registerHandlers() {
    // Keeps the default inline dispatch: the list is short work, built from the commands at each
    // request and answered on the reading thread.
    protocol_.setRequestHandler("tools/list", [this](const json&, const CancelToken&) {
        json tools = json::array();
        for (const auto& command : commands_) {
            tools.push_back(command->tool().toJson());
        }
        return json{{"tools", std::move(tools)}};
    });
    // Runs on the executor because a call may wait for an upload. On the reading thread that wait
    // would hold up later lines, among them the cancellation of this very call.
    protocol_.setRequestHandler(
        "tools/call",
        [this](const json& params, const CancelToken& cancel) {
            // find() on JSON that is not an object gives end(), so params such as [1] end in the
            // same InvalidParams as a missing name.
            const auto name = params.find("name");
            if (name == params.end() || !name->is_string()) {
                throw InvalidParams("tools/call needs a tool name");
            }
            std::optional<json> arguments;
            // Missing and null arguments both leave the optional empty, while {} arrives as an
            // empty object. Other kinds, such as [1] or "x", are rejected before a command sees
            // them.
            if (const auto found = params.find("arguments"); found != params.end() && !found->is_null()) {
                if (!found->is_object()) {
                    throw InvalidParams("tool arguments must be an object");
                }
                arguments = *found;
            }
            return callTool(name->get<std::string>(), arguments, cancel).toJson();
        },
        McpServer::Dispatch::concurrent);
    // Prompts and resources are answered with empty lists, so a client that asks for them gets a
    // valid result rather than an error.
    protocol_.setRequestHandler("prompts/list", [](const json&, const CancelToken&) {
        return json{{"prompts", json::array()}};
    });
    protocol_.setRequestHandler("resources/list", [](const json&, const CancelToken&) {
        return json{{"resources", json::array()}};
    });
}

}  // namespace tarvo::mcp
