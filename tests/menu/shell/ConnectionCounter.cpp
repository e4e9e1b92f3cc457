#include "ConnectionCounter.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>

namespace {

std::atomic<int> attempts{0};

using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);

}  // namespace

// Defined in the program, so every library's call of connect() that the dynamic linker resolves
// (libcurl's among them) comes here first.
extern "C" int connect(int socket, const sockaddr* address, socklen_t length) {
    if (address != nullptr && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) ++attempts;
    static const auto real = reinterpret_cast<ConnectFunction>(dlsym(RTLD_NEXT, "connect"));
    return real(socket, address, length);
}

namespace tarvo::test {

int networkConnectionAttempts() { return attempts.load(); }

}  // namespace tarvo::test
