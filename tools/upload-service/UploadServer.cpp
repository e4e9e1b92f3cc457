#include "tools/upload-service/UploadServer.h"

#include "tools/upload-service/MultipartParser.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace tarvo::upload_service {
namespace {

using Clock = std::chrono::steady_clock;

// A request head larger than this is refused: clients send well under 2 KiB, and a client that
// never ends its head must not grow the service without bound.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// The head is read in pieces of this size; one usually holds all of it.
constexpr std::size_t kHeadReadChunkBytes = 8 * 1024;
// A text part's value is recorded up to this size; the product's text parts are identifiers and
// names of a few dozen bytes, and the record must stay one readable line.
constexpr std::size_t kMaxRecordedTextValueBytes = 64 * 1024;
// The body is read in pieces of this size: few system calls for a fast upload over loopback.
constexpr std::size_t kBodyReadChunkBytes = 256 * 1024;
// What an early reply's drain reads at a time; the bytes are dropped.
constexpr std::size_t kDrainChunkBytes = 64 * 1024;
// A client gets this long to send its head, and then this long for each piece of its body,
// before the connection is dropped; bodies get longer because tests send them slowly on purpose.
constexpr std::chrono::seconds kHeadTimeout{30};
constexpr std::chrono::seconds kBodyPieceTimeout{300};
// A stalled upload waits this long for its client to give up, longer than any client's time-out
// for an upload, and then closes the connection anyway.
constexpr std::chrono::minutes kStalledUploadLimit{10};
// How often a stalled upload looks whether its client left.
constexpr int kPeerCheckIntervalMs = 200;
// After an early reply, what the client still sends is read and dropped for this long: closing a
// connection with unread data resets it, and the client would lose the reply.
constexpr std::chrono::seconds kDrainTime{2};
constexpr int kDrainPollIntervalMs = 100;
// With a read rate, the receive buffer is this small, so that the client's sending is paced by
// the slow reads instead of vanishing into the kernel's buffers.
constexpr int kPacedReceiveBufferBytes = 4096;
// A paced body is read a twentieth of a second's worth at a time, so the pace is even to 50 ms.
constexpr std::uint64_t kPacedReadsPerSecond = 20;
// Connections that may wait to be accepted: more than the tests and the benchmark open at once.
constexpr int kListenBacklog = 64;
// Items are named by 12 hex digits (48 random bits: unique within one storage folder); issued
// device identifiers and session tokens have 32 (128 random bits, too many to guess).
constexpr std::size_t kItemNameDigits = 12;
constexpr std::size_t kSecretDigits = 32;

// The web host's device information and the analytics endpoint.
constexpr std::string_view kDevicesPrefix = "/devices/";
constexpr std::string_view kAnalyticsPath = "/analytics/events";
// An analytics batch is a few kilobytes; a larger body is refused unread.
constexpr std::uint64_t kMaxAnalyticsBodyBytes = 1024 * 1024;

timeval asTimeval(std::chrono::seconds duration) { return timeval{static_cast<time_t>(duration.count()), 0}; }

std::mutex recordMutex;

std::string randomHex(std::size_t digits) {
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard lock(mutex);
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < digits; ++i) {
        text.push_back(hex[device() % 16]);
    }
    return text;
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool sendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

void reply(int socket, int status, const std::string& body,
           const std::vector<std::pair<std::string, std::string>>& headers = {},
           const std::string& contentType = "text/plain; charset=utf-8") {
    std::ostringstream head;
    head << "HTTP/1.1 " << status << ' ' << reasonPhrase(status) << "\r\n";
    head << "Content-Type: " << contentType << "\r\n";
    head << "Content-Length: " << body.size() << "\r\n";
    head << "Connection: close\r\n";
    for (const auto& [name, value] : headers) {
        head << name << ": " << value << "\r\n";
    }
    head << "\r\n";
    sendAll(socket, head.str()) && sendAll(socket, body);
}

// A file or folder name made only of harmless characters.
std::string safeName(const std::string& name) {
    std::string result;
    for (const char c : name) {
        result.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ? c : '_');
    }
    return result.empty() || result == "." || result == ".." ? std::string("part") : result;
}

struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string bodyStart;                       // bytes read past the head
};

std::optional<Request> readHead(int socket) {
    std::string data;
    char buffer[kHeadReadChunkBytes];
    for (;;) {
        const std::size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            Request request;
            std::istringstream lines(data.substr(0, end));
            std::string line;
            std::getline(lines, line);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::istringstream requestLine(line);
            requestLine >> request.method >> request.path;
            while (std::getline(lines, line)) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos) {
                    continue;
                }
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(" \t"));
                request.headers[lowercase(line.substr(0, colon))] = value;
            }
            request.bodyStart = data.substr(end + 4);
            return request;
        }
        if (data.size() > kMaxHeadBytes) {
            return std::nullopt;
        }
        const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        if (count <= 0) {
            if (count < 0 && errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        data.append(buffer, static_cast<std::size_t>(count));
    }
}

void resetConnection(int socket) {
    const linger abortive{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

// Waits (at most kStalledUploadLimit) until the client gives up.
void waitForPeerToLeave(int socket) {
    pollfd entry{socket, POLLRDHUP, 0};
    const auto deadline = Clock::now() + kStalledUploadLimit;
    while (Clock::now() < deadline) {
        entry.revents = 0;
        if (::poll(&entry, 1, kPeerCheckIntervalMs) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            return;
        }
    }
}

// Reads and drops what the client still sends, for a short while, so that a
// reply sent early reaches it before the connection closes.
void drain(int socket) {
    char buffer[kDrainChunkBytes];
    const auto deadline = Clock::now() + kDrainTime;
    while (Clock::now() < deadline) {
        pollfd entry{socket, POLLIN, 0};
        if (::poll(&entry, 1, kDrainPollIntervalMs) <= 0) {
            continue;
        }
        if (::recv(socket, buffer, sizeof buffer, 0) <= 0) {
            return;
        }
    }
}

// A paced upload's reading so far, {"bodyBytes", "contentLength"}, in <storage>/reading.json:
// the body bytes taken out of the socket (the part that came with the head counts at once). Written
// whole to a second file and renamed over the first, so a reader never sees half of it.
void writeReading(const std::string& storageDirectory, std::uint64_t bodyBytes, std::uint64_t contentLength) {
    const std::filesystem::path folder(storageDirectory);
    {
        std::ofstream file(folder / "reading.json.new", std::ios::trunc);
        file << nlohmann::json{{"bodyBytes", bodyBytes}, {"contentLength", contentLength}}.dump() << '\n';
    }
    std::error_code ignored;
    std::filesystem::rename(folder / "reading.json.new", folder / "reading.json", ignored);
}

// One JSON line appended to a record file of the storage folder.
void appendRecord(const std::string& storageDirectory, const char* fileName, const nlohmann::json& record) {
    std::lock_guard lock(recordMutex);
    std::ofstream log(std::filesystem::path(storageDirectory) / fileName, std::ios::app);
    log << record.dump() << '\n';
}

// Reads a body of exactly `length` bytes, `pending` being what came with the head; none when the
// client leaves or stalls first.
std::optional<std::string> readBody(int socket, std::string pending, std::uint64_t length) {
    const timeval bodyTimeout = asTimeval(kBodyPieceTimeout);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bodyTimeout, sizeof bodyTimeout);
    std::string body = std::move(pending);
    std::vector<char> buffer(kBodyReadChunkBytes);
    while (body.size() < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - body.size(), buffer.size()));
        const ssize_t got = ::recv(socket, buffer.data(), want, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        body.append(buffer.data(), static_cast<std::size_t>(got));
    }
    body.resize(static_cast<std::size_t>(length));
    return body;
}

// The web host's device information: GET /devices/<one segment>, answered with the configured
// reply whatever the identifier; recorded in devices.jsonl.
void answerDeviceInformation(int socket, const Request& request, const ServerOptions& options) {
    const std::string segment = request.path.substr(kDevicesPrefix.size());
    const bool oneSegment = !segment.empty() && segment.find_first_of("/?#") == std::string::npos;
    const int status = oneSegment ? options.deviceStatus : 404;
    appendRecord(options.storageDirectory, "devices.jsonl",
                 nlohmann::json{{"path", request.path}, {"identifier", segment}, {"status", status}});
    if (!oneSegment) {
        reply(socket, 404, "not found\n");
        return;
    }
    const bool isJson =
        !options.deviceReply.empty() && (options.deviceReply.front() == '{' || options.deviceReply.front() == '[');
    reply(socket, status, options.deviceReply, {}, isJson ? "application/json" : "text/html; charset=utf-8");
}

// Usage analytics: POST /analytics/events with a JSON body of at most kMaxAnalyticsBodyBytes;
// recorded in analytics.jsonl (the API key header, the parsed body) before the reply goes out.
void answerAnalytics(int socket, Request& request, const ServerOptions& options) {
    static std::atomic<std::uint64_t> batchesSeen{0};
    nlohmann::json record{{"path", request.path}};
    const auto key = request.headers.find("x-tarvo-analytics-key");
    record["apiKey"] = key == request.headers.end() ? nlohmann::json() : nlohmann::json(key->second);
    const auto lengthField = request.headers.find("content-length");
    std::uint64_t length = 0;
    try {
        length = lengthField == request.headers.end() ? UINT64_MAX : std::stoull(lengthField->second);
    } catch (...) {
        length = UINT64_MAX;
    }
    if (length > kMaxAnalyticsBodyBytes) {
        record["outcome"] = "refused";
        appendRecord(options.storageDirectory, "analytics.jsonl", record);
        reply(socket, 413, "a batch of at most 1 MiB with a Content-Length\n");
        return;
    }
    const auto body = readBody(socket, std::move(request.bodyStart), length);
    if (!body) {
        record["outcome"] = "client left";
        appendRecord(options.storageDirectory, "analytics.jsonl", record);
        return;
    }
    nlohmann::json batch = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
    if (!batch.is_object()) {
        record["outcome"] = "malformed";
        appendRecord(options.storageDirectory, "analytics.jsonl", record);
        reply(socket, 400, "not a JSON object\n");
        return;
    }
    record["body"] = std::move(batch);
    const bool fail = batchesSeen.fetch_add(1) < options.analyticsFailures;
    record["outcome"] = fail ? "rejected" : "answered";
    appendRecord(options.storageDirectory, "analytics.jsonl", record);
    if (fail) {
        reply(socket, 503, "try later\n");
    } else {
        reply(socket, 204, "");
    }
}

}  // namespace

UploadServer::UploadServer(ServerOptions options) : options_(std::move(options)) {}

std::optional<std::uint16_t> UploadServer::listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        std::cerr << "tarvo-upload-service: socket: " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (options_.readRate) {
        // A small receive window, so that a slow reader paces the client's sending.
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &kPacedReceiveBufferBytes, sizeof kPacedReceiveBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, kListenBacklog) != 0) {
        std::cerr << "tarvo-upload-service: cannot listen on 127.0.0.1:" << options_.port << ": "
                  << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (options_.linkBase.empty()) {
        options_.linkBase = "http://127.0.0.1:" + std::to_string(port_) + "/";
    }
    std::filesystem::create_directories(options_.storageDirectory);
    std::filesystem::permissions(options_.storageDirectory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    return port_;
}

void UploadServer::serve() {
    for (;;) {
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        std::thread([this, socket] {
            handleConnection(socket);
            ::close(socket);
        }).detach();
    }
}

void UploadServer::handleConnection(int socket) {
    const timeval headTimeout = asTimeval(kHeadTimeout);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &headTimeout, sizeof headTimeout);
    auto request = readHead(socket);
    if (!request) {
        return;
    }
    if (request->method == "GET" && request->path.rfind(kDevicesPrefix, 0) == 0) {
        answerDeviceInformation(socket, *request, options_);
        return;
    }
    if (request->method == "POST" && request->path == kAnalyticsPath) {
        answerAnalytics(socket, *request, options_);
        return;
    }
    if (request->method == "GET") {
        if (request->path == "/health") {
            reply(socket, 200, "ok\n");
        } else if (request->path.rfind("/v/", 0) == 0) {
            reply(socket, 200, "Tarvo upload " + safeName(request->path.substr(3)) + "\n");
        } else {
            reply(socket, 404, "not found\n");
        }
        return;
    }
    if (request->method != "POST") {
        reply(socket, 400, "only GET and POST\n");
        return;
    }
    const auto lengthField = request->headers.find("content-length");
    if (lengthField == request->headers.end() || request->headers.contains("transfer-encoding")) {
        reply(socket, 411, "a Content-Length is required\n");
        return;
    }
    std::uint64_t contentLength = 0;
    try {
        contentLength = std::stoull(lengthField->second);
    } catch (...) {
        reply(socket, 400, "bad Content-Length\n");
        return;
    }
    auto header = [&](const std::string& name) {
        const auto found = request->headers.find(name);
        return found == request->headers.end() ? std::string() : found->second;
    };
    const auto boundary = MultipartParser::boundaryOf(header("content-type"));
    if (!boundary) {
        reply(socket, 400, "not a multipart/form-data body\n");
        return;
    }
    if (lowercase(header("expect")) == "100-continue") {
        sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n");
    }

    const std::string item = randomHex(kItemNameDigits);
    const std::filesystem::path itemDirectory = std::filesystem::path(options_.storageDirectory) / item;
    nlohmann::json parts = nlohmann::json::array();
    nlohmann::json currentPart;
    std::ofstream currentFile;
    std::string currentValue;
    std::uint64_t currentSize = 0;
    bool currentIsFile = false;

    MultipartParser parser(
        *boundary,
        MultipartParser::Sink{
            [&](const PartHeader& header) {
                currentPart = nlohmann::json{{"name", header.name}, {"contentType", header.contentType}};
                currentIsFile = header.fileName.has_value();
                currentSize = 0;
                currentValue.clear();
                if (currentIsFile) {
                    currentPart["fileName"] = *header.fileName;
                    if (!options_.discardContent) {
                        std::filesystem::create_directories(itemDirectory);
                        const auto path = itemDirectory / (std::to_string(parts.size()) + "-" + safeName(header.name));
                        currentFile.open(path, std::ios::binary | std::ios::trunc);
                        currentPart["file"] = path.string();
                    }
                }
            },
            [&](std::string_view data) {
                currentSize += data.size();
                if (!currentIsFile) {
                    if (currentValue.size() < kMaxRecordedTextValueBytes) {
                        currentValue.append(data.substr(0, kMaxRecordedTextValueBytes - currentValue.size()));
                    }
                } else if (currentFile.is_open()) {
                    currentFile.write(data.data(), static_cast<std::streamsize>(data.size()));
                }
            },
            [&] {
                currentPart["size"] = currentSize;
                if (!currentIsFile) {
                    currentPart["value"] = currentValue;
                }
                if (currentFile.is_open()) {
                    currentFile.close();
                }
                parts.push_back(std::move(currentPart));
                currentPart = nlohmann::json();
            }});

    nlohmann::json record{
        {"method", request->method}, {"path", request->path}, {"item", item}, {"contentLength", contentLength}};
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request->headers) {
        headers[name] = value;
    }
    record["headers"] = headers;

    std::uint64_t received = 0;
    auto writeRecord = [&](const std::string& outcome) {
        record["bodyBytes"] = received;
        record["complete"] = parser.isComplete();
        record["outcome"] = outcome;
        record["parts"] = parts;
        std::lock_guard lock(recordMutex);
        std::ofstream log(std::filesystem::path(options_.storageDirectory) / "requests.jsonl", std::ios::app);
        log << record.dump() << '\n';
    };

    const std::uint64_t behaviourLimit =
        std::min({options_.stallAfter.value_or(UINT64_MAX), options_.cutAfter.value_or(UINT64_MAX),
                  options_.rejectAfter.value_or(UINT64_MAX)});
    const auto started = Clock::now();
    std::string pending = std::move(request->bodyStart);
    std::vector<char> buffer(kBodyReadChunkBytes);
    const timeval bodyTimeout = asTimeval(kBodyPieceTimeout);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bodyTimeout, sizeof bodyTimeout);
    bool malformed = false;
    std::uint64_t takenFromSocket = pending.size();
    if (options_.readRate) {
        writeReading(options_.storageDirectory, std::min(takenFromSocket, contentLength), contentLength);
    }
    while (received < contentLength) {
        if (received >= behaviourLimit) {
            break;
        }
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>({contentLength - received, behaviourLimit - received, buffer.size()}));
        if (options_.readRate) {
            want = std::min<std::size_t>(want, std::max<std::uint64_t>(1, *options_.readRate / kPacedReadsPerSecond));
            // Keep to the rate: no byte earlier than its share of the time.
            const auto due = started + std::chrono::microseconds(received * 1'000'000 / *options_.readRate);
            std::this_thread::sleep_until(due);
        }
        std::size_t count = 0;
        if (!pending.empty()) {
            count = std::min(want, pending.size());
            std::memcpy(buffer.data(), pending.data(), count);
            pending.erase(0, count);
        } else {
            const ssize_t got = ::recv(socket, buffer.data(), want, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                writeRecord("client left");
                return;
            }
            count = static_cast<std::size_t>(got);
            takenFromSocket += count;
            if (options_.readRate) {
                writeReading(options_.storageDirectory, takenFromSocket, contentLength);
            }
        }
        received += count;
        if (!malformed && !parser.feed(std::string_view(buffer.data(), count))) {
            malformed = true;
        }
    }

    if (received < contentLength) {
        if (options_.stallAfter && received >= *options_.stallAfter) {
            writeRecord("stalled");
            waitForPeerToLeave(socket);
        } else if (options_.cutAfter && received >= *options_.cutAfter) {
            writeRecord("cut");
            resetConnection(socket);
        } else {
            writeRecord("rejected");
            reply(socket, options_.status, "Upload rejected\n");
            ::shutdown(socket, SHUT_WR);
            drain(socket);
        }
        return;
    }
    if (malformed || !parser.isComplete()) {
        record["error"] = malformed ? parser.error() : std::string("the body ends before its closing delimiter");
        writeRecord("malformed");
        reply(socket, 400, "malformed multipart body\n");
        return;
    }

    std::vector<std::pair<std::string, std::string>> replyHeaders;
    const auto idPart = std::find_if(parts.begin(), parts.end(), [](const auto& part) { return part["name"] == "id"; });
    const bool knownDevice = idPart != parts.end() && !(*idPart)["value"].get<std::string>().empty();
    if (!knownDevice) {
        const std::string issued = randomHex(kSecretDigits);
        record["issuedId"] = issued;
        replyHeaders.emplace_back("X-Tarvo-Id", issued);
    }
    if (options_.sendToken) {
        const std::string token = randomHex(kSecretDigits);
        record["token"] = token;
        replyHeaders.emplace_back("X-Tarvo-Session-Token", token);
    }
    std::string body = options_.linkBase + "v/" + item;
    if (options_.replyBody) {
        body = *options_.replyBody;
    } else if (options_.replySize) {
        body.assign(*options_.replySize, 'a');
    }
    record["status"] = options_.status;
    writeRecord("answered");
    reply(socket, options_.status, body, replyHeaders);
}

}  // namespace tarvo::upload_service
