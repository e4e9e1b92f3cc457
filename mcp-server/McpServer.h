#pragma once

#include "mcp-server/CancelToken.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::mcp {

using json = nlohmann::json;

// JSON-RPC error codes.
namespace error_code {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
}  // namespace error_code

// Thrown by a handler whose request carried unusable parameters.
class InvalidParams : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerInfo {
    std::string name;
    std::string version;
};

// The MCP protocol engine: JSON-RPC 2.0 messages, one per line, the
// initialize handshake with version negotiation, ping, cancellation and the
// error replies; the program registers the methods it serves. It never
// refuses a request that comes before "initialize".
//
// Lines arrive from one reading thread. Inline handlers answer on that
// thread, in order; concurrent ones run on the executor, so their replies may
// leave in any order. The writer is called from any thread, one whole message
// at a time, and must serialise its writes.
class McpServer {
public:
    using Writer = std::function<void(const std::string& line)>;
    using Executor = std::function<void(std::function<void()> work)>;
    using Handler = std::function<json(const json& params, const CancelToken& cancel)>;
    enum class Dispatch { inlineOnReader, concurrent };

    static constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
    static const std::vector<std::string>& supportedProtocolVersions();

    McpServer(ServerInfo info, json capabilities, Writer writer, Executor executor);
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    void setRequestHandler(const std::string& method, Handler handler, Dispatch dispatch = Dispatch::inlineOnReader);

    // One line of input, without its line end (a trailing CR is dropped here).
    void receiveLine(std::string_view line);
    // A line longer than the reader takes: answered as a parse error.
    void receiveOversizedLine();

    // JSON text of a message on one line; invalid UTF-8 (window titles may hold
    // it) is replaced rather than failing the message.
    static std::string serialize(const json& message);

private:
    using Reply = std::function<void(std::optional<json> response)>;
    struct Registered {
        Handler handler;
        Dispatch dispatch;
    };

    void processMessage(const json& message, const Reply& reply);
    void processNotification(const std::string& method, const json& params);
    void processRequest(const json& id, const std::string& method, const json& params, const Reply& reply);
    void runHandler(const Handler& handler, const json& id, const json& params, const CancelToken& token,
                    const Reply& reply);
    void processBatch(const json& batch);
    json initializeResult(const json& params) const;
    void write(const json& message) const;

    static json errorResponse(const json& id, int code, const std::string& message);
    static json resultResponse(const json& id, json result);

    const ServerInfo info_;
    const json capabilities_;
    const Writer writer_;
    const Executor executor_;
    std::map<std::string, Registered> handlers_;

    // Requests in flight by their id's JSON text, for "notifications/cancelled".
    std::mutex inFlightMutex_;
    std::multimap<std::string, CancelToken> inFlight_;
};

}  // namespace tarvo::mcp
