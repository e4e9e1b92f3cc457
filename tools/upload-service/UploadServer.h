#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::upload_service {

// How the service behaves; the defaults are a well-behaved service.
struct ServerOptions {
    // The port a development build uploads to (TARVO_DEV_SERVICE_PORT); 0: any free port.
    std::uint16_t port = 8745;
    std::string storageDirectory;
    // Counts uploaded files without keeping their bytes.
    bool discardContent = false;
    // The link's root; empty: http://127.0.0.1:<port>/.
    std::string linkBase;
    // Status of every upload reply.
    int status = 200;
    // The reply's body instead of the link; a body of this many bytes instead.
    std::optional<std::string> replyBody;
    std::optional<std::size_t> replySize;
    bool sendToken = true;
    // Slow: reads the body at most this many bytes per second, with a receive buffer small
    // enough that the client's sending follows the reading.
    std::optional<std::uint64_t> readRate;
    // After this many body bytes: stop reading and never answer; reset the
    // connection; answer at once with `status` and close.
    std::optional<std::uint64_t> stallAfter;
    std::optional<std::uint64_t> cutAfter;
    std::optional<std::uint64_t> rejectAfter;

    // The web host's device information (GET /devices/<identifier>): the body and status every
    // such request is answered with. A development build's account is known and not signed up.
    std::string deviceReply = R"({"signed_up":false,"is_staff":false})";
    int deviceStatus = 200;
    // Usage analytics (POST /analytics/events): the first this many batches are answered 503.
    std::uint64_t analyticsFailures = 0;
};

// A small HTTP/1.1 server on 127.0.0.1, one thread per connection.
// Every upload is recorded as one JSON line in <storage>/requests.jsonl
// (written before the reply goes out) and its files are kept in
// <storage>/<item>/. Device-information requests are recorded in
// <storage>/devices.jsonl, analytics batches in <storage>/analytics.jsonl.
// With a read rate, the body bytes read so far of the upload being read
// are in <storage>/reading.json.
class UploadServer {
public:
    explicit UploadServer(ServerOptions options);
    // Binds and listens; answers the port, or nothing with a message on stderr.
    std::optional<std::uint16_t> listen();
    // Accepts connections until the process ends.
    [[noreturn]] void serve();

private:
    void handleConnection(int socket);

    ServerOptions options_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tarvo::upload_service
