/*
 * Starts a program as a child process, times it from fork to exit and collects what the kernel
 * charged it. The path runs from preparing arguments and descriptors, through fork and optional
 * feeding of standard input, to wait4(), which yields the exit status and resource usage together.
 * A watchdog thread shares a mutex-guarded flag with the waiting thread, which sets it once the
 * wait is over. A second process can be watched by reading its CPU counters before and after and
 * subtracting.
 */
#include "MeasuredProcess.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

// An empty set gives an empty mask, which the kernel refuses, so callers test for empty first.
cpu_set_t cpuSet(const std::set<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores) CPU_SET(core, &set);
    return set;
}

double seconds(const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

// A descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes the old descriptor before taking the new one; -1 stands for holding nothing.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

}  // namespace

void pinToCores(const std::set<int>& cores) {
    if (cores.empty()) return;
    const cpu_set_t set = cpuSet(cores);
    // Pid 0 means the calling thread; children forked from it inherit the mask and keep it across
    // exec.
    sched_setaffinity(0, sizeof set, &set);
}

double processCpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly)) return std::nan("");
    // The command's name, in parentheses, may hold spaces: the fields are counted after it.
    const QByteArray stat = file.readAll();
    // The last parenthesis is sought because the name may contain one itself.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0) return std::nan("");
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    // Fields 14 and 15 of the file (utime, stime, in clock ticks) are the 12th and 13th after the name.
    constexpr int kUserTimeField = 11;
    constexpr int kSystemTimeField = 12;
    if (fields.size() <= kSystemTimeField) return std::nan("");
    // At 100 ticks a second, 250 user and 50 system ticks give 3.0 s.
    const double ticks =
        static_cast<double>(fields[kUserTimeField].toLongLong() + fields[kSystemTimeField].toLongLong());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Measurement runMeasured(const MeasuredRun& run) {
    Measurement measurement;
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> words{QFile::encodeName(run.program).toStdString()};
    for (const auto& argument : run.arguments) words.push_back(argument.toLocal8Bit().toStdString());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, which must stay unchanged until exec.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const cpu_set_t set = cpuSet(run.cores);
    const QByteArray logPath = run.logPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(run.logPath);
    const Fd log(::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Fd input;
    Fd feed;
    if (run.feedStandardInput) {
        int ends[2];
        // Close-on-exec matters here: a child still holding the write end would never see its own
        // input end.
        if (::pipe2(ends, O_CLOEXEC) != 0) return measurement;
        input.reset(ends[0]);
        feed.reset(ends[1]);
    } else {
        input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    if (log.get() < 0 || input.get() < 0) return measurement;

    const double watchedBefore = processCpuSeconds(run.watchedProcess);
    QElapsedTimer wall;  // monotonic, nanosecond resolution
    wall.start();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!run.cores.empty()) sched_setaffinity(0, sizeof set, &set);
        dup2(input.get(), STDIN_FILENO);
        dup2(log.get(), STDOUT_FILENO);
        dup2(log.get(), STDERR_FILENO);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. A failed exec
        // thus shows as started, with exit code 127.
        _exit(127);
    }
    input.reset();
    if (pid < 0) return measurement;
    measurement.started = true;
    // A watchdog kills a child past its deadline; the wait itself blocks until the child ends, so
    // the wall time is exact.
    std::mutex mutex;
    std::condition_variable ended;
    bool hasEnded = false;
    std::atomic<bool> killed = false;
    std::thread watchdog;
    if (run.timeoutSeconds > 0) {
        watchdog = std::thread([&] {
            std::unique_lock lock(mutex);
            // The predicate covers spurious wake-ups and a child that ended before this wait
            // began.
            if (!ended.wait_for(lock, std::chrono::duration<double>(run.timeoutSeconds), [&] { return hasEnded; })) {
                killed = true;
                kill(pid, SIGKILL);
            }
        });
    }
    if (run.feedStandardInput) {
        // A child that stops reading must not end the benchmark with SIGPIPE.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        run.feedStandardInput(feed.get());
        // Closing the write end signals end of input; a child reading until then would otherwise
        // keep wait4() blocked.
        feed.reset();
        std::signal(SIGPIPE, previous);
    }
    int status = 0;
    rusage usage{};
    pid_t done = -1;
    do {
        done = wait4(pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    measurement.wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    // NaN in either reading carries through the subtraction.
    measurement.watchedCpuSeconds = processCpuSeconds(run.watchedProcess) - watchedBefore;
    {
        std::lock_guard lock(mutex);
        hasEnded = true;
    }
    ended.notify_all();
    // The thread refers to locals of this function, so it must end before they do.
    if (watchdog.joinable()) watchdog.join();
    if (done != pid) return measurement;
    measurement.finished = !killed;
    // Death by a signal has no exit code and gives -1.
    measurement.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measurement.userSeconds = seconds(usage.ru_utime);
    measurement.systemSeconds = seconds(usage.ru_stime);
    measurement.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
    return measurement;
}

}  // namespace bench
