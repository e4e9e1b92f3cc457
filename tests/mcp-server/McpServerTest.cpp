/*
 * Checks the JSON-RPC engine one text line at a time, and the reader that cuts a byte stream into
 * such lines. The fixture gives McpServer two callbacks: one stores what the engine writes, the
 * other starts a thread for work registered as concurrent. Tests push text in with receiveLine and
 * then look at the store, which a mutex guards because worker threads may write to it. The store
 * is not emptied by reading, so tests that loop over cases clear it themselves. The last test runs
 * readLines over a real pipe, without the engine.
 */
#include "mcp-server/McpServer.h"
#include "mcp-server/StdioTransport.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace {

using tarvo::mcp::CancelToken;
using tarvo::mcp::json;
using tarvo::mcp::McpServer;

// The engine over an in-memory transport: lines in, lines out. Concurrent
// handlers run on threads of their own, joined at the end.
class McpServerTest : public testing::Test {
protected:
    McpServerTest()
        : server(
              {"tarvo", "0.1.0"}, json{{"tools", {{"listChanged", true}}}},
              [this](const std::string& line) {
                  const std::lock_guard lock(mutex);
                  written.push_back(line);
              },
              [this](std::function<void()> work) {
                  const std::lock_guard lock(mutex);
                  workers.emplace_back(std::move(work));
              }) {
        // Handlers set without a Dispatch argument must have replied by the time receiveLine
        // returns, because answer looks at the output straight after it.
        server.setRequestHandler("echo", [](const json& params, const CancelToken&) { return params; });
        server.setRequestHandler(
            "fail", [](const json&, const CancelToken&) -> json { throw tarvo::mcp::InvalidParams("bad"); });
        // An exception other than InvalidParams is expected back as code -32603, with its what()
        // text as the message.
        server.setRequestHandler("crash",
                                 [](const json&, const CancelToken&) -> json { throw std::runtime_error("boom"); });
        server.setRequestHandler(
            "slow",
            [](const json&, const CancelToken& cancel) {
                // Five seconds is the upper limit; a cancelled token should end the sleep early,
                // so that joining the worker does not take that long.
                const bool finished = cancel.sleepFor(std::chrono::seconds(5));
                return json{{"finished", finished}};
            },
            McpServer::Dispatch::concurrent);
    }

    // Destroying a joinable std::thread ends the program, so the workers are joined here. The
    // members are still alive at this point, which the threads need while they finish.
    ~McpServerTest() override {
        for (auto& worker : workers) {
            worker.join();
        }
    }

    // Returns a parsed copy of what was written so far. A line break inside a written line would
    // split the message in two for a client that reads by lines.
    std::vector<json> output() {
        const std::lock_guard lock(mutex);
        std::vector<json> messages;
        for (const auto& line : written) {
            EXPECT_EQ(line.find('\n'), std::string::npos);
            messages.push_back(json::parse(line));
        }
        return messages;
    }

    // The one message the engine wrote for one line.
    json answer(const std::string& line) {
        // The count below covers the whole store, not just the reply to this line, so written must
        // be empty before the call.
        server.receiveLine(line);
        const auto messages = output();
        EXPECT_EQ(messages.size(), 1u) << line;
        return messages.empty() ? json() : messages.back();
    }

    // The engine's callbacks use the three members below, so server stays declared last: it is
    // then built after them and destroyed before them.
    std::mutex mutex;
    std::vector<std::string> written;
    std::vector<std::thread> workers;
    McpServer server;
};

TEST_F(McpServerTest, AnswersEachKindOfMessage) {
    struct Case {
        const char* name;
        std::string line;
        json expected;
    };
    // A usable id comes back unchanged, in errors too; with no id, a null one or a refused one
    // such as 1.5, the error carries null. 18446744073709551615 is the largest unsigned 64-bit
    // value, which a signed integer or a double could not hold exactly.
    const std::vector<Case> cases{
        {"request before initialize", R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":1}})",
         json::parse(R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})")},
        {"string id echoed", R"({"jsonrpc":"2.0","id":"x-7","method":"ping"})",
         json::parse(R"({"jsonrpc":"2.0","id":"x-7","result":{}})")},
        {"large integer id echoed", R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
         json::parse(R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})")},
        {"trailing CR dropped", "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\r",
         json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})")},
        {"parse error", "{not json",
         json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})")},
        {"unknown method", R"({"jsonrpc":"2.0","id":3,"method":"tools/nothing"})",
         json::parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})")},
        {"no method", R"({"jsonrpc":"2.0","id":4})",
         json::parse(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request"}})")},
        {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})")},
        {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
         json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})")},
        {"wrong version", R"({"jsonrpc":"1.0","id":5,"method":"ping"})",
         json::parse(R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request"}})")},
        {"not an object", R"(42)",
         json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})")},
        {"empty batch", R"([])",
         json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})")},
        {"params not an object", R"({"jsonrpc":"2.0","id":6,"method":"echo","params":[1]})",
         json::parse(R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params"}})")},
        {"handler refuses its params", R"({"jsonrpc":"2.0","id":7,"method":"fail"})",
         json::parse(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"bad"}})")},
        {"handler throws", R"({"jsonrpc":"2.0","id":8,"method":"crash"})",
         json::parse(R"({"jsonrpc":"2.0","id":8,"error":{"code":-32603,"message":"boom"}})")},
    };
    for (const auto& testCase : cases) {
        // None of these cases uses the concurrent handler, so no other thread touches the store
        // and no lock is needed.
        written.clear();
        EXPECT_EQ(answer(testCase.line), testCase.expected) << testCase.name;
    }
}

TEST_F(McpServerTest, NegotiatesTheProtocolVersion) {
    // The first four versions are agreed as requested. An unknown date and a value that is not a
    // string both fall back to 2025-11-25, the newest of the four.
    const std::vector<std::pair<json, std::string>> cases{
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"1999-01-01", "2025-11-25"}, {42, "2025-11-25"},
    };
    for (const auto& [requested, agreed] : cases) {
        written.clear();
        const json request{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "initialize"},
                           {"params", {{"protocolVersion", requested}, {"capabilities", json::object()}}}};
        const json reply = answer(request.dump());
        EXPECT_EQ(reply["result"]["protocolVersion"], agreed) << requested;
        EXPECT_EQ(reply["result"]["serverInfo"], json::parse(R"({"name":"tarvo","version":"0.1.0"})"));
        EXPECT_EQ(reply["result"]["capabilities"], json::parse(R"({"tools":{"listChanged":true}})"));
    }
}

// A known method such as echo stays unanswered too when the message has no id. The object with id
// 9 has no method either, but its result marks it as a response, whereas a bare id gets -32600 in
// the cases above. A batch of notifications gives no output at all, not an empty array.
TEST_F(McpServerTest, NotificationsAndClientResponsesGetNoReply) {
    server.receiveLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    server.receiveLine(R"({"jsonrpc":"2.0","method":"echo","params":{"a":1}})");
    server.receiveLine(R"({"jsonrpc":"2.0","id":9,"result":{}})");
    server.receiveLine("");
    server.receiveLine("   ");
    server.receiveLine(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])");
    EXPECT_TRUE(output().empty());
}

// Four entries give three replies in the order of the entries: the ping result, -32601 for "nope"
// and -32600 for the bare 17. The notification leaves no gap in the array.
TEST_F(McpServerTest, BatchGetsOneArrayOfReplies) {
    const json reply = answer(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
                              R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                              R"({"jsonrpc":"2.0","id":"two","method":"nope"},)"
                              R"(17])");
    ASSERT_TRUE(reply.is_array());
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[0]["id"], 1);
    EXPECT_EQ(reply[1]["error"]["code"], -32601);
    EXPECT_EQ(reply[2]["error"]["code"], -32600);
}

TEST_F(McpServerTest, CancelledSlowCallIsNotAnswered) {
    server.receiveLine(R"({"jsonrpc":"2.0","id":"slow-1","method":"slow"})");
    server.receiveLine(R"({"jsonrpc":"2.0","id":"slow-2","method":"slow"})");
    server.receiveLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow-1"}})");
    // An answer to a call that overlapped it, and then cancelling the other one too.
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":3,"method":"ping"})")["id"], 3);
    server.receiveLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow-2"}})");
    // Once both threads are joined nothing more can be written, so the final count of one, the
    // ping reply, is conclusive.
    for (auto& worker : workers) {
        worker.join();
    }
    // Without this the destructor would join the same threads again, which throws.
    workers.clear();
    EXPECT_EQ(output().size(), 1u);
}

TEST_F(McpServerTest, SerializesInvalidUtf8WithReplacements) {
    // dump() throws on invalid UTF-8 by default, so serialize must choose otherwise. The bytes FF
    // and FE each become U+FFFD, which is EF BF BD in UTF-8.
    const std::string line = McpServer::serialize(json{{"text", std::string("ab\xff\xfe")}});
    EXPECT_EQ(json::parse(line)["text"], "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(McpServerTest, LargeLineRoundTrips) {
    const std::string big(1024 * 1024, 'x');
    const json reply =
        answer(json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "echo"}, {"params", {{"big", big}}}}.dump());
    EXPECT_EQ(reply["result"]["big"], big);
}

// The reader over a pipe: line ends, a last line without one, and a line over the cap.
TEST(StdioReadLinesTest, SplitsLinesAndSkipsOversizedOnes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // With the cap of 50 passed below, the run of 100 is counted as oversized and not delivered,
    // and reading picks up again after its newline. "one" keeps its CR, which the engine drops
    // later, and "three" is delivered although no newline follows it.
    const std::string input = "one\r\ntwo\n" + std::string(100, 'x') + "\nthree";
    // The writer closes its end when done; that end of input is what lets readLines return.
    std::thread writer([&] {
        EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fds[1]);
    });
    std::vector<std::string> lines;
    int oversized = 0;
    tarvo::mcp::readLines(
        fds[0], 50, [&](std::string_view line) { lines.emplace_back(line); }, [&] { ++oversized; });
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\r", "two", "three"}));
    EXPECT_EQ(oversized, 1);
}

}  // namespace
