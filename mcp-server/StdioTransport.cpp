#include "mcp-server/StdioTransport.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace tarvo::mcp {

void readLines(int fd, std::size_t maxLineBytes, const std::function<void(std::string_view line)>& onLine,
               const std::function<void()>& onOversizedLine) {
    std::string pending;
    bool discarding = false;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        std::string_view data(chunk, static_cast<std::size_t>(count));
        while (!data.empty()) {
            const std::size_t newline = data.find('\n');
            const std::string_view piece = data.substr(0, newline);
            if (!discarding) {
                if (pending.size() + piece.size() > maxLineBytes) {
                    discarding = true;
                    pending.clear();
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
    // A host that closes our output must not kill us with SIGPIPE: a failed write ends the input instead.
    std::signal(SIGPIPE, SIG_IGN);
    output_.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!output_.isValid()) {
        error = std::string("cannot duplicate standard output: ") + std::strerror(errno);
        return false;
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        error = std::string("cannot point standard output at standard error: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void StdioTransport::writeLine(const std::string& line) {
    const std::lock_guard lock(writeMutex_);
    std::string message = line;
    message.push_back('\n');
    std::string_view rest = message;
    while (!rest.empty()) {
        const ssize_t written = ::write(output_.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            signalEnd();
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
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
    onEnd_ = std::move(onEnd);
    // Detached on purpose: the process ends by _exit when the input ends, and the
    // reader may be blocked in read() at that moment.
    std::thread([this, onLine = std::move(onLine), onOversizedLine = std::move(onOversizedLine)] {
        readLines(STDIN_FILENO, kMaxLineBytes, onLine, onOversizedLine);
        signalEnd();
    }).detach();
}

}  // namespace tarvo::mcp
