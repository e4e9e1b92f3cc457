#include "platform/core/StandardStreams.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace plat {

UniqueFd moveStandardOutputAside(std::string& error) {
    std::signal(SIGPIPE, SIG_IGN);
    // The lowest free descriptor from 3 on: never 0, 1 or 2, which the process hands its children.
    UniqueFd output(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!output.isValid()) {
        error = std::string("cannot duplicate standard output: ") + std::strerror(errno);
        return UniqueFd();
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        error = std::string("cannot point standard output at standard error: ") + std::strerror(errno);
        return UniqueFd();
    }
    return output;
}

}  // namespace plat
