/*
 * Cuts a byte stream into lines and writes single lines back. startReading runs readLines on a
 * detached thread, and that thread also runs the line callbacks, so a slow callback holds up
 * further reading. The end of the input and a failed write meet in signalEnd, possibly from
 * different threads. open must come before the first writeLine, because it provides the descriptor
 * written to.
 */
#include "mcp-server/StdioTransport.h"

#include "platform/core/FileAccess.h"
#include "platform/core/StandardStreams.h"

#include <thread>

namespace tarvo::mcp {

void readLines(int fd, std::size_t maxLineBytes, const std::function<void(std::string_view line)>& onLine,
               const std::function<void()>& onOversizedLine) {
    std::string pending;
    bool discarding = false;
    char chunk[kReadChunkBytes];
    for (;;) {
        const qint64 count = plat::readSome(fd, chunk, sizeof chunk);
        if (count <= 0) {
            break;
        }
        std::string_view data(chunk, static_cast<std::size_t>(count));
        while (!data.empty()) {
            const std::size_t newline = data.find('\n');
            const std::string_view piece = data.substr(0, newline);
            if (!discarding) {
                // Tested before the append, so pending never holds more than maxLineBytes. With a
                // limit of 10 and 8 bytes pending, a piece of 2 is kept (10) and a piece of 3
                // drops the line (11).
                if (pending.size() + piece.size() > maxLineBytes) {
                    discarding = true;
                    pending.clear();
                    // clear() alone would keep the large buffer's capacity while the rest of the
                    // line is skipped.
                    pending.shrink_to_fit();
                } else {
                    pending.append(piece);
                }
            }
            if (newline == std::string_view::npos) {
                break;
            }
            data.remove_prefix(newline + 1);
            if (discarding) {
                discarding = false;
                onOversizedLine();
            } else {
                onLine(pending);
                pending.clear();
            }
        }
    }
    // A last line without a line end still counts.
    if (discarding) {
        onOversizedLine();
    } else if (!pending.empty()) {
        onLine(pending);
    }
}

StdioTransport::~StdioTransport() = default;

bool StdioTransport::open(std::string& error) {
    // A host that closes our output then makes a write fail, which ends the input (writeLine).
    output_ = plat::moveStandardOutputAside(error);
    return output_.isValid();
}

void StdioTransport::writeLine(const std::string& line) {
    const std::lock_guard lock(writeMutex_);
    // Text and line end go out in one buffer under the lock, so lines from two threads cannot mix.
    std::string message = line;
    message.push_back('\n');
    if (!plat::writeAll(output_.get(), message)) {
        signalEnd();
    }
}

void StdioTransport::signalEnd() {
    std::call_once(endOnce_, [this] {
        if (onEnd_) {
            onEnd_();
        }
    });
}

void StdioTransport::startReading(std::function<void(std::string_view)> onLine, std::function<void()> onOversizedLine,
                                  std::function<void()> onEnd) {
    // Stored before the thread starts, so the reader finds it in signalEnd. The thread holds a
    // bare this: the transport must outlive it.
    onEnd_ = std::move(onEnd);
    // Detached on purpose: the process ends by _exit when the input ends, and the
    // reader may be blocked in read() at that moment.
    std::thread([this, onLine = std::move(onLine), onOversizedLine = std::move(onOversizedLine)] {
        readLines(plat::kStandardInputFd, kMaxLineBytes, onLine, onOversizedLine);
        signalEnd();
    }).detach();
}

}  // namespace tarvo::mcp
