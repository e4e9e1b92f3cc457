#pragma once

#include "platform/core/UniqueFd.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvo::mcp {

// Bytes taken from the input per read: the size of a Linux pipe's buffer, so one read takes all a
// writer put in at once.
inline constexpr std::size_t kReadChunkBytes = 64 * 1024;

// Reads newline-separated lines from a descriptor until it ends. A line longer
// than maxLineBytes is skipped up to its newline and reported as oversized.
// Returns when the input ends or fails.
void readLines(int fd, std::size_t maxLineBytes, const std::function<void(std::string_view line)>& onLine,
               const std::function<void()>& onOversizedLine);

// The MCP standard-input/output transport. Standard output carries protocol
// messages only: open() moves it to a private descriptor and points file
// descriptor 1 at standard error, so a stray print from any library lands in
// the diagnostics, never in the protocol stream.
class StdioTransport {
public:
    // The longest line taken as a message. Requests are small (the largest is a tool call with
    // its arguments); the bound keeps a client that never sends a line end from growing the
    // server's memory without end, and leaves room for any message a client may rightly send.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;

    StdioTransport() = default;
    ~StdioTransport();
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    // False (with the reason) when the descriptors cannot be set up.
    bool open(std::string& error);

    // Writes one message as one line; safe from any thread. A closed output
    // (the host went away) ends the input too.
    void writeLine(const std::string& line);

    // Reads standard input on a thread of its own; onEnd is called once, from
    // that thread, when the input ends or the output is gone.
    void startReading(std::function<void(std::string_view)> onLine, std::function<void()> onOversizedLine,
                      std::function<void()> onEnd);

private:
    void signalEnd();

    plat::UniqueFd output_;
    std::mutex writeMutex_;
    std::function<void()> onEnd_;
    std::once_flag endOnce_;
};

}  // namespace tarvo::mcp
