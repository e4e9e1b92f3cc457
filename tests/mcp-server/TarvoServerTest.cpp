/*
 * Sends JSON-RPC requests to a TarvoServer built from replaceable parts and compares the replies,
 * many of them as exact JSON. start builds the server, request sends a line under a new id and
 * waits until a stored line carries that id, and callTool wraps this for tools/call. Work that the
 * server hands out runs on threads of the fixture, so replies are stored under a mutex. Tool
 * names, their order, message texts and left-out fields are all pinned here, so changing one of
 * them means changing a test.
 */
#include "mcp-server/TarvoServer.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace tarvo::mcp;
using json = nlohmann::json;

class ListedWindows : public WindowEnumerator {
public:
    explicit ListedWindows(std::vector<WindowInfo> windows) : windows_(std::move(windows)) {}
    std::vector<WindowInfo> enumerateWindows() override { return windows_; }

private:
    std::vector<WindowInfo> windows_;
};

// The whole server through its protocol, with the window list and the
// application lookup played in memory (nothing is installed).
class TarvoServerTest : public testing::Test {
protected:
    // May be called again within a test: the new server replaces the old one, while lines, workers
    // and lastId carry on.
    void start(std::vector<WindowInfo> windows, std::optional<plat::DesktopSession> session = std::nullopt) {
        ServerParts parts;
        parts.desktopSession = std::move(session);
        parts.windowEnumerator = std::make_unique<ListedWindows>(std::move(windows));
        parts.appDestination.appURLs = [](const QString&) { return std::vector<plat::AppLocation>{}; };
        // The get tool waits for an image before it gives up, so a short wait keeps the tests
        // quick in which none comes.
        parts.getWait = std::chrono::milliseconds(10);
        server = std::make_unique<TarvoServer>(
            [this](const std::string& line) {
                const std::lock_guard lock(mutex);
                lines.push_back(json::parse(line));
            },
            [this](std::function<void()> work) { workers.emplace_back(std::move(work)); }, std::move(parts));
    }

    // Runs before the members are destroyed, so the threads finish while server, mutex and lines
    // still exist.
    ~TarvoServerTest() override {
        for (auto& worker : workers) {
            worker.join();
        }
    }

    // Sends one request and waits for its answer; the main loop runs meanwhile.
    json request(const std::string& method, json params = json::object()) {
        // Ids keep rising and are not reused, so older replies left in lines cannot match. The
        // first id is 1, which leaves 0 free as the default below for lines without an id.
        const int id = ++lastId;
        server->protocol().receiveLine(
            json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump());
        json answer;
        EXPECT_TRUE(tarvo::test::waitUntil([&] {
            const std::lock_guard lock(mutex);
            for (const json& line : lines) {
                if (line.value("id", 0) == id) {
                    answer = line;
                    return true;
                }
            }
            return false;
        }));
        return answer;
    }

    // Without arguments the key is left out, which is not the same as sending an empty object. A
    // protocol error has no result and would give null here, so tests that expect one use request.
    json callTool(const std::string& name, std::optional<json> arguments = std::nullopt) {
        json params{{"name", name}};
        if (arguments) {
            params["arguments"] = *arguments;
        }
        return request("tools/call", params)["result"];
    }

    std::mutex mutex;
    std::vector<json> lines;
    std::vector<std::thread> workers;
    std::unique_ptr<TarvoServer> server;
    int lastId = 0;
};

TEST_F(TarvoServerTest, ListsTheFiveToolsInOrder) {
    start({});
    const json tools = request("tools/list")["result"];
    ASSERT_EQ(tools.size(), 1u) << "no cursor";
    const json empty = json::parse(R"({"type":"object","properties":{}})");
    const std::vector<std::string> names{"tarvo_capture_and_upload_region", "tarvo_capture_and_upload_primary_screen",
                                         "tarvo_capture_and_upload_window", "tarvo_list_capturable_windows",
                                         "tarvo_get_captured_image"};
    ASSERT_EQ(tools["tools"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const json& tool = tools["tools"][i];
        EXPECT_EQ(tool["name"], names[i]);
        EXPECT_EQ(tool.size(), 3u) << "name, description and inputSchema only";
        // Index 2 is the window capture, the one tool that takes an argument; its schema is
        // compared after the loop.
        if (i != 2) {
            EXPECT_EQ(tool["inputSchema"], empty);
        }
    }
    EXPECT_EQ(tools["tools"][2]["inputSchema"],
              json::parse(R"({"type":"object","properties":{"windowId":{"description":"Window ID to capture. )"
                          R"(Must be an integer","type":"number"}},"required":["windowId"]})"));
    EXPECT_EQ(tools["tools"][3]["description"],
              "Returns a list of WindowId, application name, and title of currently displayed windows");
}

TEST_F(TarvoServerTest, AnswersEmptyPromptsAndResources) {
    start({});
    EXPECT_EQ(request("prompts/list")["result"], json::parse(R"({"prompts":[]})"));
    EXPECT_EQ(request("resources/list")["result"], json::parse(R"({"resources":[]})"));
}

TEST_F(TarvoServerTest, UnknownToolIsAToolError) {
    start({});
    // A well-formed call with an unknown name gives a normal result with isError, and the
    // upper-case name shows that case matters. A missing name or arguments that are not an object
    // break the call itself and give the protocol error -32602.
    const json notFound = json::parse(R"({"content":[{"type":"text","text":"Tool not found."}],"isError":true})");
    EXPECT_EQ(callTool("TARVO_LIST_CAPTURABLE_WINDOWS"), notFound);
    EXPECT_EQ(callTool(""), notFound);
    EXPECT_EQ(request("tools/call", json{{"arguments", json::object()}})["error"]["code"], -32602);
    EXPECT_EQ(request("tools/call", json{{"name", "x"}, {"arguments", 3}})["error"]["code"], -32602);
}

TEST_F(TarvoServerTest, ListsWindowsOnePerLine) {
    start({{7, "Notes, appName: sneaky", "Editor"}, {9, "", "Editor"}, {4294967295, "ab\xc3\xa9", "Term"}});
    EXPECT_EQ(
        callTool("tarvo_list_capturable_windows", json{{"x", 1}}),
        json::parse(R"({"content":[{"type":"text","text":"id: 7, title: Notes, appName: sneaky, appName: Editor"},)"
                    R"({"type":"text","text":"id: 9, title: , appName: Editor"},)"
                    R"({"type":"text","text":"id: 4294967295, title: ab\u00e9, appName: Term"}]})"));
}

TEST_F(TarvoServerTest, NoWindowIsAnError) {
    start({});
    EXPECT_EQ(callTool("tarvo_list_capturable_windows"),
              json::parse(R"({"content":[{"type":"text","text":"No windows found"}],"isError":true})"));
}

TEST_F(TarvoServerTest, GetWithNothingPendingOmitsIsError) {
    start({});
    const json result = callTool("tarvo_get_captured_image");
    // Finding nothing is not a failure: the key is absent, not false, and the one content item
    // carries the answer.
    EXPECT_FALSE(result.contains("isError"));
    EXPECT_EQ(result["content"].size(), 1u);
}

TEST_F(TarvoServerTest, CaptureWithNothingInstalledStillIssuesAnIdentifier) {
    start({});
    const json result = callTool("tarvo_capture_and_upload_region");
    EXPECT_EQ(result["isError"], true);
    // The lookup finds no application, so the tool fails, yet the identifier issued for the
    // attempt still counts.
    EXPECT_EQ(server->repository().issuedCount(), 1);
}

// Each tool answers for the part of the desktop session it needs, and only for that part.
TEST_F(TarvoServerTest, ToolsSayWhichPartOfTheDesktopSessionIsMissing) {
    const std::string prefix = "No desktop session was found for this user, so this tool cannot work: ";
    struct Case {
        const char* name;
        QString whyNoBus;
        QString whyNoDisplay;
        std::vector<std::string> refusing;  // the tools that answer with the reason
    };
    const std::vector<std::string> busTools{"tarvo_capture_and_upload_region",
                                            "tarvo_capture_and_upload_primary_screen",
                                            "tarvo_capture_and_upload_window", "tarvo_get_captured_image"};
    const Case cases[] = {
        {"no display", {}, "the display is gone", {"tarvo_list_capturable_windows"}},
        {"no bus", "the bus is gone", {}, busTools},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty reason means that this part of the session is there, so each case takes away
        // just one part.
        plat::DesktopSession session;
        session.whyNoBus = c.whyNoBus;
        session.whyNoDisplay = c.whyNoDisplay;
        start({{7, "Notes", "Editor"}}, session);
        const json tools = request("tools/list")["result"]["tools"];
        for (const json& tool : tools) {
            const std::string name = tool["name"];
            // The window capture requires windowId, so it is sent to all the tools; the others
            // have to put up with the extra argument.
            const json result = callTool(name, json{{"windowId", 1}});
            const bool refuses = std::find(c.refusing.begin(), c.refusing.end(), name) != c.refusing.end();
            const std::string text = result["content"][0]["text"];
            // Checked both ways: a tool that does not need the missing part may still fail, for
            // instance because nothing is installed, but not with this prefix.
            EXPECT_EQ(text.starts_with(prefix), refuses) << name << ": " << text;
            if (refuses) {
                EXPECT_EQ(result["isError"], true) << name;
                // One of the two reasons is empty in each case, so joining them gives the other,
                // for example "the bus is gone".
                EXPECT_NE(text.find((c.whyNoBus + c.whyNoDisplay).toStdString()), std::string::npos) << text;
            }
        }
    }
}

}  // namespace
