// TarvoMacMCPServer: an MCP server on standard input and output that an AI
// assistant's host starts as a child process. It reads no options and ends
// with status 0 when its input ends.

#include "mcp-server/StdioTransport.h"
#include "mcp-server/TarvoServer.h"
#include "platform/core/Logger.h"
#include "platform/core/Termination.h"
#include "platform/dbus/DesktopSession.h"
#include "shared/ProgramIdentity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace {

// Threads that run tool calls. Calls overlap, and a get call sits in its two-second wait on its
// thread; sixteen let that many calls wait at once while later ones queue, and bound the threads
// a client that floods the server can make.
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
    // An assistant's host starts the server with a bare environment: find the user's desktop
    // session before anything connects to the session bus or the X server.
    tarvo::mcp::ServerParts parts;
    parts.desktopSession = plat::adoptDesktopSession();
    const auto logger = plat::Logger::forCategory(QStringLiteral("TarvoMCPServer"));
    if (!QDBusConnection::sessionBus().isConnected()) {
        logger.error(QStringLiteral("No session bus: uploaded images will not be reported to this server"));
    }

    QThreadPool toolThreads;
    toolThreads.setMaxThreadCount(kToolThreads);
    tarvo::mcp::TarvoServer server([&transport](const std::string& line) { transport.writeLine(line); },
                                   [&toolThreads](std::function<void()> work) { toolThreads.start(std::move(work)); },
                                   std::move(parts));

    // The end of the input ends the process at once, also while calls are under
    // way: their host has gone and nobody reads their answers.
    transport.startReading([&server](std::string_view line) { server.protocol().receiveLine(line); },
                           [&server] { server.protocol().receiveOversizedLine(); }, [] { plat::terminate(0); });
    QCoreApplication::exec();
    plat::terminate(0);
}
