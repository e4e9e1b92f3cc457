/*
 * Runs the built server executable as a child process and talks to it in JSON-RPC, one message per
 * line, over its standard streams. SetUp plants an unsigned install and starts the child, send
 * writes one line, and answerTo reads lines until the wanted id turns up. Anything on standard
 * output that does not parse as JSON fails the test, so log text has to go to standard error. At
 * the end the test closes the child's input and checks how it exits.
 */
#include "tests/support/SignedInstall.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The built program over pipes, as an assistant's host runs it.
class McpServerProgramTest : public testing::Test {
protected:
    void SetUp() override {
        // A still-capture copy that fails the signature check makes the capture tool log.
        tarvo::test::SignedInstallOptions unsignedCopy;
        unsignedCopy.sign = false;
        tarvo::test::makeSignedInstall(xdg.dataHome(), QStringLiteral("com.tarvo.mac"), QStringLiteral("/bin/true"),
                                       tarvo::test::TestKeyPair::buildKey(), unsignedCopy);
        // setProcessEnvironment replaces the whole set, so it starts from a copy of this process's
        // variables; it has to be called before start.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TARVO_LOG_DEBUG"), QStringLiteral("1"));
        server.setProcessEnvironment(environment);
        server.start(QStringLiteral(TARVO_MCP_SERVER), {});
        ASSERT_TRUE(server.waitForStarted(10000));
    }

    // Also runs when an ASSERT in SetUp failed, or when the child has already ended by itself.
    void TearDown() override { tarvo::test::stopProcess(server); }

    void send(const json& message) {
        // dump() without an indent writes no line breaks and escapes those inside strings, so the
        // added newline is the one that ends the message.
        server.write(QByteArray::fromStdString(message.dump()) + '\n');
        server.waitForBytesWritten(5000);
    }

    // Reads standard output until the answer with this id came; every line must be a message.
    json answerTo(int id) {
        // Null doubles as "not found yet"; after a timeout the caller gets this null.
        json answer;
        EXPECT_TRUE(tarvo::test::waitUntil(
            [&] {
                server.waitForReadyRead(50);
                // Taking whole lines leaves a half-arrived message in the buffer for the next
                // pass. Messages with other ids are dropped, so answers must be asked for in the
                // order they arrive.
                while (server.canReadLine()) {
                    const QByteArray line = server.readLine();
                    const json message = json::parse(line.toStdString(), nullptr, false);
                    EXPECT_FALSE(message.is_discarded()) << "not a protocol message: " << line.toStdString();
                    if (!message.is_discarded() && message.value("id", -1) == id) {
                        answer = message;
                    }
                }
                return !answer.is_null();
            },
            15s));
        return answer;
    }

    static json request(int id, const std::string& method, json params = json::object()) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
    }

    tarvo::test::TempXdg xdg;
    QProcess server;
};

TEST_F(McpServerProgramTest, SpeaksMcpOnStdoutOnlyAndEndsWithItsInput) {
    send(request(1, "initialize",
                 {{"protocolVersion", "2025-06-18"},
                  {"capabilities", json::object()},
                  {"clientInfo", {{"name", "test"}, {"version", "0"}}}}));
    const json initialized = answerTo(1);
    EXPECT_EQ(initialized["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(initialized["result"]["serverInfo"], (json{{"name", "tarvo"}, {"version", "0.1.0"}}));
    send(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

    // The inner parentheses hold a comma expression: the request is sent first, then 2 becomes the
    // argument of answerTo.
    EXPECT_EQ(answerTo((send(request(2, "tools/list")), 2))["result"]["tools"].size(), 5u);
    const json capture =
        answerTo((send(request(3, "tools/call", {{"name", "tarvo_capture_and_upload_primary_screen"}})), 3));
    EXPECT_EQ(capture["result"]["isError"], true);

    // The input ends while a get call waits its two seconds: the program ends at
    // once, with status 0, so that call is never answered.
    send(request(4, "tools/call", {{"name", "tarvo_get_captured_image"}}));
    // Qt closes the channel after the pending data is written, so request 4 still goes out before
    // the end of input.
    server.closeWriteChannel();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_FALSE(server.readAllStandardError().isEmpty()) << "the rejected copy is logged, on standard error";
    for (const QByteArray& line : server.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty()) {
            const json message = json::parse(line.toStdString(), nullptr, false);
            EXPECT_FALSE(message.is_discarded()) << line.toStdString();
            EXPECT_NE(message.value("id", -1), 4) << "answered after the input ended";
        }
    }
}

}  // namespace
