/*
 * Speaks JSON-RPC 2.0 over single lines: each line is parsed, checked, and routed to a built-in
 * method, a registered handler or the cancellation of a running request. Answers travel back
 * through a reply callback, which writes directly for a single message and collects for a batch.
 * Requests for registered handlers sit in the in-flight table until they answer, and the reader
 * and the executor's tasks share that table under its mutex. A handler runs either before
 * receiveLine returns or as a task given to the executor.
 */
#include "mcp-server/McpServer.h"

#include <atomic>
#include <memory>

namespace tarvo::mcp {

namespace {

constexpr auto kJsonRpcVersion = "2.0";

// Integers and strings pass; null, 1.5 and true do not.
bool isValidId(const json& id) { return id.is_string() || id.is_number_integer(); }

// The replies of one batch, sent together once every member has answered.
class BatchReplies {
public:
    explicit BatchReplies(std::function<void(const json&)> send) : send_(std::move(send)) {}

    // One more member whose answer is awaited.
    void expect() { pending_.fetch_add(1); }

    // The response is stored before the count drops, so whoever brings the count to zero finds all
    // of them. The inner scope releases the mutex first, because finishOne locks it again.
    void answer(std::optional<json> response) {
        {
            const std::lock_guard lock(mutex_);
            if (response) {
                responses_.push_back(std::move(*response));
            }
        }
        finishOne();
    }

    // Called once by the dispatcher after it handed out every member, so the
    // batch cannot be sent while members are still being dispatched.
    void finishOne() {
        // fetch_sub returns the value before the subtraction, so 1 marks the last one. With two
        // members, the first answering at once and the second later, the count goes 1, 2, 1, 2,
        // then 1 at the dispatcher's finishOne, and the second answer takes it to 0 and sends.
        if (pending_.fetch_sub(1) != 1) {
            return;
        }
        const std::lock_guard lock(mutex_);
        // A batch of notifications only gets no reply at all.
        if (!responses_.empty()) {
            send_(json(std::move(responses_)));
        }
    }

private:
    std::function<void(const json&)> send_;
    // Starts at 1 for the dispatcher's own share, which its closing finishOne gives back.
    std::atomic<int> pending_{1};
    std::mutex mutex_;
    std::vector<json> responses_;
};

}  // namespace

const std::vector<std::string>& McpServer::supportedProtocolVersions() {
    static const std::vector<std::string> versions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return versions;
}

McpServer::McpServer(ServerInfo info, json capabilities, Writer writer, Executor executor)
    : info_(std::move(info)),
      capabilities_(std::move(capabilities)),
      writer_(std::move(writer)),
      executor_(std::move(executor)) {}

// Registering a method again replaces its handler. "initialize" and "ping" are answered before
// this table is searched, so a handler under either name is not called.
void McpServer::setRequestHandler(const std::string& method, Handler handler, Dispatch dispatch) {
    handlers_[method] = Registered{std::move(handler), dispatch};
}

std::string McpServer::serialize(const json& message) {
    // No indentation keeps the message on one line, and invalid UTF-8 is replaced where dump would
    // otherwise throw.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Takes no lock, so the writer must cope with overlapping calls if the executor runs tasks on
// other threads.
void McpServer::write(const json& message) const { writer_(serialize(message)); }

json McpServer::errorResponse(const json& id, int code, const std::string& message) {
    return json{{"jsonrpc", kJsonRpcVersion}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json McpServer::resultResponse(const json& id, json result) {
    return json{{"jsonrpc", kJsonRpcVersion}, {"id", id}, {"result", std::move(result)}};
}

void McpServer::receiveOversizedLine() { write(errorResponse(nullptr, error_code::parseError, "Parse error")); }

void McpServer::receiveLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // Blank lines are skipped without a parse error.
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
        return;
    }
    // With exceptions turned off, a syntax error yields a discarded value.
    const json message = json::parse(line, nullptr, false);
    if (message.is_discarded()) {
        write(errorResponse(nullptr, error_code::parseError, "Parse error"));
        return;
    }
    if (message.is_array()) {
        processBatch(message);
        return;
    }
    processMessage(message, [this](std::optional<json> response) {
        if (response) {
            write(*response);
        }
    });
}

void McpServer::processBatch(const json& batch) {
    if (batch.empty()) {
        // An empty batch gets one plain error object, not an array.
        write(errorResponse(nullptr, error_code::invalidRequest, "Invalid Request"));
        return;
    }
    // Shared, because a queued member may answer after this function has returned.
    auto replies = std::make_shared<BatchReplies>([this](const json& responses) { write(responses); });
    for (const json& member : batch) {
        // Counted before dispatch, since the member may answer within processMessage.
        replies->expect();
        processMessage(member, [replies](std::optional<json> response) { replies->answer(std::move(response)); });
    }
    replies->finishOne();
}

// Each early return calls reply first, with nullopt when nothing is to be sent: a batch counts
// these calls and would never go out if one were missing.
void McpServer::processMessage(const json& message, const Reply& reply) {
    if (!message.is_object()) {
        reply(errorResponse(nullptr, error_code::invalidRequest, "Invalid Request"));
        return;
    }
    const auto id = message.find("id");
    const auto method = message.find("method");
    if (method == message.end() && id != message.end() && (message.contains("result") || message.contains("error"))) {
        // A response from the client: we send no requests, so there is nothing to match it with.
        reply(std::nullopt);
        return;
    }
    // An unusable identifier is answered with null: "id": 1.5 gives an invalid request error whose
    // id is null.
    const json replyId = id != message.end() && isValidId(*id) ? *id : json(nullptr);
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != kJsonRpcVersion || method == message.end() || !method->is_string() ||
        (id != message.end() && !isValidId(*id))) {
        reply(errorResponse(replyId, error_code::invalidRequest, "Invalid Request"));
        return;
    }
    const auto params = message.find("params");
    const json paramsValue = params == message.end() ? json::object() : *params;
    // A missing id makes this a notification, which gets no reply even when its params are
    // malformed.
    if (id == message.end()) {
        processNotification(method->get<std::string>(), paramsValue);
        reply(std::nullopt);
        return;
    }
    if (!paramsValue.is_object()) {
        reply(errorResponse(*id, error_code::invalidParams, "Invalid params"));
        return;
    }
    processRequest(*id, method->get<std::string>(), paramsValue, reply);
}

void McpServer::processNotification(const std::string& method, const json& params) {
    if (method != "notifications/cancelled" || !params.is_object()) {
        // "notifications/initialized" and anything else need nothing from us.
        return;
    }
    const auto requestId = params.find("requestId");
    if (requestId == params.end() || !isValidId(*requestId)) {
        return;
    }
    const std::lock_guard lock(inFlightMutex_);
    // The key is the identifier's JSON text, so the number 1 and the string "1" stay distinct.
    // Requests that reuse an identifier are all cancelled.
    const auto [first, last] = inFlight_.equal_range(requestId->dump());
    for (auto it = first; it != last; ++it) {
        it->second.cancel();
    }
}

json McpServer::initializeResult(const json& params) const {
    // Stays in force when the client names no version or one that is not in the supported list.
    std::string version{kLatestProtocolVersion};
    const auto requested = params.find("protocolVersion");
    if (requested != params.end() && requested->is_string()) {
        const auto& supported = supportedProtocolVersions();
        if (std::find(supported.begin(), supported.end(), requested->get<std::string>()) != supported.end()) {
            version = requested->get<std::string>();
        }
    }
    return json{{"protocolVersion", version},
                {"capabilities", capabilities_},
                {"serverInfo", {{"name", info_.name}, {"version", info_.version}}}};
}

void McpServer::processRequest(const json& id, const std::string& method, const json& params, const Reply& reply) {
    if (method == "initialize") {
        reply(resultResponse(id, initializeResult(params)));
        return;
    }
    if (method == "ping") {
        reply(resultResponse(id, json::object()));
        return;
    }
    const auto registered = handlers_.find(method);
    if (registered == handlers_.end()) {
        reply(errorResponse(id, error_code::methodNotFound, "Method not found"));
        return;
    }
    // Copies must share one cancel state: the table's copy gets cancelled, while the handler and
    // finish look at their own.
    const CancelToken token;
    std::multimap<std::string, CancelToken>::iterator entry;
    {
        const std::lock_guard lock(inFlightMutex_);
        // Entered before dispatch, so a request still waiting in the executor can be cancelled
        // too. The iterator stays valid while other entries come and go.
        entry = inFlight_.emplace(id.dump(), token);
    }
    // Answers unless the client cancelled the request, which asks for no reply.
    auto finish = [this, entry, token, reply](std::optional<json> response) {
        {
            const std::lock_guard lock(inFlightMutex_);
            inFlight_.erase(entry);
        }
        // The entry is already gone, so a cancellation arriving from here on no longer finds this
        // request. The mutex is released before the reply is written.
        reply(token.isCancelled() ? std::nullopt : std::move(response));
    };
    const Handler& handler = registered->second.handler;
    if (registered->second.dispatch == Dispatch::inlineOnReader) {
        // The reader is busy until the handler returns, so a cancellation on a later line cannot
        // reach it in time.
        runHandler(handler, id, params, token, finish);
        return;
    }
    // Everything but this is captured by value, because the parsed message is gone once
    // receiveLine returns. The server itself must outlive its queued tasks.
    executor_([this, handler, id, params, token, finish] { runHandler(handler, id, params, token, finish); });
}

void McpServer::runHandler(const Handler& handler, const json& id, const json& params, const CancelToken& token,
                           const Reply& reply) {
    try {
        reply(resultResponse(id, handler(params, token)));
    } catch (const InvalidParams& failure) {
        // The exception's text goes to the client as the error message, here and below.
        reply(errorResponse(id, error_code::invalidParams, failure.what()));
    } catch (const std::exception& failure) {
        reply(errorResponse(id, error_code::internalError, failure.what()));
    }
}

}  // namespace tarvo::mcp
