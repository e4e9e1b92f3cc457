// TarvoMacMCPServer: an MCP server on standard input and output that an AI
// assistant's host starts as a child process. It reads no options and ends
// with status 0 when its input ends.

#include "mcp-server/StdioTransport.h"
#include "mcp-server/TarvoServer.h"
#include "platform/core/Logger.h"
#include "platform/core/Termination.h"
#include "shared/ProgramIdentity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace {

// Tool calls overlap; a get call may sit in its wait for two seconds.
constexpr int kToolThreads = 16;

}  // namespace

int main(int argc, char* argv[]) {
    // First of all, so that nothing printed from here on can reach the protocol stream.
    tarvo::mcp::StdioTransport transport;
    if (std::string error; !transport.open(error)) {
        std::fprintf(stderr, "tarvo-mcp-server: %s\n", error.c_str());
        return EXIT_FAILURE;
    }

    QCoreApplication application(argc, argv);
    tarvo::initializeProgramIdentity(std::nullopt);
    const auto logger = plat::Logger::forCategory(QStringLiteral("TarvoMCPServer"));
    if (!QDBusConnection::sessionBus().isConnected()) {
        logger.error(QStringLiteral("No session bus: uploaded images will not be reported to this server"));
    }

    QThreadPool toolThreads;
    toolThreads.setMaxThreadCount(kToolThreads);
    tarvo::mcp::TarvoServer server([&transport](const std::string& line) { transport.writeLine(line); },
                                   [&toolThreads](std::function<void()> work) { toolThreads.start(std::move(work)); });

    // The end of the input ends the process at once, also while calls are under
    // way: their host has gone and nobody reads their answers.
    transport.startReading([&server](std::string_view line) { server.protocol().receiveLine(line); },
                           [&server] { server.protocol().receiveOversizedLine(); }, [] { plat::terminate(0); });
    QCoreApplication::exec();
    plat::terminate(0);
}
