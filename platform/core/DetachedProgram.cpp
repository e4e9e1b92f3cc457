#include "platform/core/DetachedProgram.h"

#include "platform/core/Logger.h"
#include "platform/core/Termination.h"
#include "platform/core/UniqueFd.h"

#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {

QString DetachedProgramEnd::describe() const {
    switch (how) {
        case How::exited:
            return QStringLiteral("exit status %1").arg(value);
        case How::killedBySignal:
            return QStringLiteral("signal %1").arg(value);
        case How::stillRunning:
            return QStringLiteral("still running");
    }
    Q_UNREACHABLE();
}

namespace DetachedProgram {
namespace {

using Clock = std::chrono::steady_clock;

// Forking, execing and the first read of a small program take milliseconds; five seconds is a
// machine that cannot start anything, and the start is then given up.
constexpr std::chrono::milliseconds kStartTimeout{5000};
// A report is a callback that hands the outcome on (a card posted to the main thread); a second
// past the last watch's end bounds one that is stuck, so that an ending process still ends.
constexpr std::chrono::milliseconds kReportGrace{1000};

// What the watcher process writes to its parent, each in one write (far below PIPE_BUF).
struct Message {
    enum Kind : int { started, notStarted, ended };
    Kind kind;
    int value;  // notStarted: the errno of execve; ended: the wait status
};

struct Watches {
    std::mutex mutex;
    std::condition_variable changed;
    int pending = 0;
    Clock::time_point lastDeadline{};
    bool hookInstalled = false;
};

// Never destroyed: a watch thread may still be reporting while static objects go.
Watches& watches() {
    static Watches* state = new Watches();
    return *state;
}

Logger logger() { return Logger::forCategory(QStringLiteral("DetachedProgram")); }

// After fork only async-signal-safe calls: the parent has other threads, whose locks the child
// inherits held.
void writeMessage(int fd, Message message) {
    while (::write(fd, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

void resetSignals() {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaults, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and the C library's own
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The program itself: a session of its own (a signal to ours does not reach it), nothing to read.
[[noreturn]] void execProgram(const char* path, char* const* argv, int input, int execFailures) {
    resetSignals();
    ::setsid();
    if (input != STDIN_FILENO) {
        ::dup2(input, STDIN_FILENO);  // dup2 clears close-on-exec on the copy
    }
    ::execve(path, argv, environ);
    const int error = errno;
    while (::write(execFailures, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The watcher between us and the program: it starts the program, tells whether the start
// worked, then waits for the program and tells how it ended. Its parent kills it when the watch
// ends; the program, whose parent is gone, is then the system's to reap.
[[noreturn]] void runWatcher(const char* path, char* const* argv, int input, int report) {
    resetSignals();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);  // a parent gone is no reason to die before the program ends

    int execFailures[2];
    if (::pipe2(execFailures, O_CLOEXEC) != 0) {
        writeMessage(report, {Message::notStarted, errno});
        ::_exit(1);
    }
    // _Fork runs no handlers registered with pthread_atfork: in this copy of the process their
    // locks may be held by threads that are not here.
    const pid_t program = ::_Fork();
    if (program < 0) {
        writeMessage(report, {Message::notStarted, errno});
        ::_exit(1);
    }
    if (program == 0) {
        ::close(report);
        ::close(execFailures[0]);
        execProgram(path, argv, input, execFailures[1]);
    }
    ::close(execFailures[1]);
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(execFailures[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    int status = 0;
    if (got == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        writeMessage(report, {Message::notStarted, error});
        ::_exit(1);
    }
    writeMessage(report, {Message::started, 0});
    // The watcher may outlive its parent's use of every descriptor it inherited (a pipe whose
    // end must close, a socket): it keeps only the report, moved to the lowest free number.
    const int kept = STDERR_FILENO + 1;
    if (report != kept) {
        ::dup2(report, kept);
    }
    ::close_range(kept + 1, ~0U, 0);
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    writeMessage(kept, {Message::ended, status});
    ::_exit(0);
}

// Reads one message, waiting until `deadline` at the most; false on time-out or end of file.
bool readMessage(int fd, Clock::time_point deadline, Message& message) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        ssize_t got = 0;
        do {
            got = ::read(fd, &message, sizeof message);
        } while (got < 0 && errno == EINTR);
        return got == static_cast<ssize_t>(sizeof message);
    }
}

void reap(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

DetachedProgramEnd endFromStatus(int status) {
    if (WIFSIGNALED(status)) {
        return {DetachedProgramEnd::How::killedBySignal, WTERMSIG(status)};
    }
    return {DetachedProgramEnd::How::exited, WEXITSTATUS(status)};
}

void watch(pid_t watcher, UniqueFd report, Clock::time_point deadline, const Report& onEnd) {
    Message message{};
    DetachedProgramEnd end;
    if (readMessage(report.get(), deadline, message) && message.kind == Message::ended) {
        end = endFromStatus(message.value);
    } else {
        // The program outlived the watch: the watcher goes, the program stays, orphaned.
        ::kill(watcher, SIGKILL);
    }
    reap(watcher);
    report.reset();
    try {
        if (onEnd) onEnd(end);
    } catch (...) {
        logger().error(QStringLiteral("a detached program's report threw"));
    }
}

void addWatch(Clock::time_point deadline) {
    Watches& state = watches();
    const std::lock_guard lock(state.mutex);
    ++state.pending;
    state.lastDeadline = std::max(state.lastDeadline, deadline);
    if (!state.hookInstalled) {
        state.hookInstalled = true;
        addShutdownHook([] { waitForWatches(); });
    }
}

void endWatch() {
    Watches& state = watches();
    const std::lock_guard lock(state.mutex);
    --state.pending;
    state.changed.notify_all();
}

}  // namespace

bool start(const QString& program, const QStringList& arguments, std::chrono::milliseconds watchFor, Report report) {
    // Everything the children need is made before fork: they may not allocate.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> words{path};
    for (const QString& argument : arguments) {
        words.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int ends[2];
    if (!input.isValid() || ::pipe2(ends, O_CLOEXEC) != 0) {
        logger().error(QStringLiteral("no descriptors to start %1: %2")
                           .arg(program, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    UniqueFd reading(ends[0]);
    UniqueFd writing(ends[1]);
    const Clock::time_point started = Clock::now();
    const pid_t watcher = ::fork();
    if (watcher < 0) {
        logger().error(QStringLiteral("could not fork to start %1: %2")
                           .arg(program, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (watcher == 0) {
        ::close(ends[0]);
        runWatcher(path.constData(), argv.data(), input.get(), ends[1]);
    }
    writing.reset();

    Message message{};
    if (!readMessage(reading.get(), started + kStartTimeout, message) || message.kind != Message::started) {
        if (message.kind == Message::notStarted) {
            logger().error(QStringLiteral("could not start %1: %2")
                               .arg(program, QString::fromLocal8Bit(std::strerror(message.value))));
        } else {
            logger().error(QStringLiteral("%1 did not start in time").arg(program));
            ::kill(watcher, SIGKILL);
        }
        reap(watcher);
        return false;
    }

    const Clock::time_point deadline = started + watchFor;
    addWatch(deadline);
    std::thread([watcher, reading = std::move(reading), deadline, report = std::move(report)]() mutable {
        watch(watcher, std::move(reading), deadline, report);
        endWatch();
    }).detach();
    return true;
}

void waitForWatches() {
    Watches& state = watches();
    std::unique_lock lock(state.mutex);
    state.changed.wait_until(lock, state.lastDeadline + kReportGrace, [&] { return state.pending == 0; });
}

int pendingWatches() {
    Watches& state = watches();
    const std::lock_guard lock(state.mutex);
    return state.pending;
}

}  // namespace DetachedProgram
}  // namespace plat
