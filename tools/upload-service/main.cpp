// tarvo-upload-service: the local development upload service.
//
// Speaks the service's upload interface on 127.0.0.1 (POST "/", "/upload.cgi"
// and "/ploxa/upload" with a multipart body; the reply is the item's link with
// a session token and, for a device without an identifier, a new one), the web
// host's device information (GET "/devices/<identifier>", a JSON object) and
// the usage-analytics endpoint (POST "/analytics/events", a JSON batch), and can
// be told to misbehave for tests. Prints "listening <port>" once it accepts.
#include "platform/core/Paths.h"
#include "tools/upload-service/UploadServer.h"

#include <QFile>

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// Goes to stderr so that stdout carries nothing but the "listening" line. The caller picks the
// exit status: 0 after a help request, 2 after a bad command line.
void usage() {
    std::cerr << "usage: tarvo-upload-service [--port N] [--storage DIR] [--discard] [--link-base URL]\n"
                 "         [--status CODE] [--reply-body TEXT] [--reply-size N] [--no-token]\n"
                 "         [--read-rate BYTES_PER_S] [--stall-after N] [--cut-after N] [--reject-after N]\n"
                 "         [--device-reply TEXT] [--device-status CODE] [--analytics-failures N]\n"
                 "  --port 0 picks a free port; N counts body bytes (batches for --analytics-failures).\n";
}

// Gives the path as bytes in the file system's encoding, since storageDirectory is a std::string
// and not a QString.
std::string defaultStorage() {
    return QFile::encodeName(plat::Paths::cacheHome() + QStringLiteral("/tarvo-upload-service")).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    tarvo::upload_service::ServerOptions options;
    // Set before parsing so that --storage replaces it. Options apply in order, so the last of a
    // repeated option wins.
    options.storageDirectory = defaultStorage();
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < argc;
        // Moves i onto the value, so the loop's own ++i then skips it: with "--port 0 --discard",
        // i goes from 1 to 2 here and the next round starts at 3. Call it at most once per option,
        // and only after hasValue has been checked.
        auto value = [&]() -> std::string { return argv[++i]; };
        // Text with no leading number, or one too large for the type, throws from std::stoull and
        // ends in the catch below.
        auto number = [&]() -> unsigned long long { return std::stoull(value()); };
        try {
            if (argument == "--discard") {
                options.discardContent = true;
            } else if (argument == "--no-token") {
                options.sendToken = false;
            } else if (argument == "-h" || argument == "--help") {
                usage();
                return 0;
            } else if (!hasValue) {
                // The options without a value must be tested above this branch, or a trailing
                // --discard would be refused. Every branch below may rely on argv[i + 1] being
                // there.
                usage();
                return 2;
            } else if (argument == "--port") {
                const auto port = number();
                // Checked before the cast, which would otherwise wrap: 65536 would turn into 0 and
                // quietly pick any free port.
                if (port > 65535) {
                    throw std::out_of_range("port");
                }
                options.port = static_cast<std::uint16_t>(port);
            } else if (argument == "--storage") {
                options.storageDirectory = value();
            } else if (argument == "--link-base") {
                options.linkBase = value();
            } else if (argument == "--status") {
                options.status = static_cast<int>(number());
            } else if (argument == "--reply-body") {
                options.replyBody = value();
            } else if (argument == "--reply-size") {
                options.replySize = number();
            } else if (argument == "--read-rate") {
                // A rate of 0 becomes 1 byte per second, so a rate that is set is never zero.
                options.readRate = std::max(1ULL, number());
            } else if (argument == "--stall-after") {
                options.stallAfter = number();
            } else if (argument == "--cut-after") {
                options.cutAfter = number();
            } else if (argument == "--reject-after") {
                options.rejectAfter = number();
            } else if (argument == "--device-reply") {
                options.deviceReply = value();
            } else if (argument == "--device-status") {
                options.deviceStatus = static_cast<int>(number());
            } else if (argument == "--analytics-failures") {
                options.analyticsFailures = number();
            } else {
                usage();
                return 2;
            }
        } catch (const std::exception&) {
            // Still names the option and not its value, because argument was taken before value()
            // moved i.
            std::cerr << "tarvo-upload-service: bad value for " << argument << '\n';
            return 2;
        }
    }

    tarvo::upload_service::UploadServer server(options);
    const auto port = server.listen();
    if (!port) {
        return 1;
    }
    // Prints the port listen() answered, as options.port is still 0 after "--port 0". The flush
    // matters: serve() never returns, so a parent reading through a pipe could otherwise wait for
    // this line forever.
    std::cout << "listening " << *port << std::endl;
    server.serve();
}
