/*
 * Turns Unix signals into Qt signals through a pipe. The constructor opens the pipe, claims the
 * process-wide handlerWriteFd and only then installs the handlers; a notifier on the reading end
 * calls readPipe(), which emits received() once per byte. The destructor puts the old handlers
 * back first, then withdraws the descriptor, then closes the pipe.
 */
#include "platform/core/TerminationSignals.h"

#include "platform/core/Logger.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>

namespace plat {
namespace {

// The pipe's writing end as the handler sees it; -1 while no object catches signals.
std::atomic<int> handlerWriteFd{-1};

extern "C" void writeSignalNumber(int signalNumber) {
    // Only async-signal-safe calls here; errno belongs to the code the signal interrupted.
    const int savedErrno = errno;
    const int fd = handlerWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::vector<int> signalNumbers, QObject* parent) : QObject(parent) {
    const Logger log = Logger::forCategory(QStringLiteral("TerminationSignals"));
    int fds[2];
    // Non-blocking at both ends: the handler's write cannot hang on a full pipe, and the loop in
    // readPipe() ends with -1 once the pipe is empty instead of stalling the event loop.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        log.error(QStringLiteral("No pipe for the termination signals: %1").arg(errno));
        return;
    }
    int expected = -1;
    // The exchange succeeds only from -1, so a second object closes its own pipe and leaves the
    // first one's alone; its notifier_ stays null and isActive() answers false.
    if (!handlerWriteFd.compare_exchange_strong(expected, fds[1])) {
        log.error(QStringLiteral("The termination signals are caught already"));
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    for (const int signalNumber : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        // Caught once (a second one takes the default action); system calls interrupted by it go on.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        Replaced entry{signalNumber, {}};
        if (::sigaction(signalNumber, &action, &entry.previous) == 0) {
            replaced_.push_back(entry);
        } else {
            log.error(QStringLiteral("Cannot catch signal %1: %2").arg(signalNumber).arg(errno));
        }
    }
}

TerminationSignals::~TerminationSignals() {
    for (const Replaced& entry : replaced_) {
        ::sigaction(entry.signalNumber, &entry.previous, nullptr);
    }
    // Null when the constructor gave up early; handlerWriteFd may then belong to another object
    // and must not be cleared.
    if (notifier_ != nullptr) {
        handlerWriteFd.store(-1);
        delete notifier_;
        ::close(readFd_);
        ::close(writeFd_);
    }
}

void TerminationSignals::readPipe() {
    unsigned char numbers[16];
    ssize_t count = 0;
    while ((count = ::read(readFd_, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            emit received(numbers[i]);
        }
    }
}

}  // namespace plat
