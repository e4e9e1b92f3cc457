/*
 * Runs a program as a child through fork and execv and takes its cost from wait4, which reports
 * the usage of that one child when it reaps it. The parent polls until the child is gone, kills it
 * once past the deadline, and turns status and usage into a Measurement. The same CPU-set helper
 * serves the measured child and pinToCores, which pins whichever process calls it.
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

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

cpu_set_t cpuSet(const std::set<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores) CPU_SET(core, &set);
    return set;
}

double seconds(const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

}  // namespace

void pinToCores(const std::set<int>& cores) {
    if (cores.empty()) return;
    const cpu_set_t set = cpuSet(cores);
    sched_setaffinity(0, sizeof set, &set);
}

Measurement runMeasured(const QString& program, const QStringList& arguments, const std::set<int>& cores,
                        const QString& logPath, double timeoutSeconds) {
    Measurement measurement;
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> words{QFile::encodeName(program).toStdString()};
    for (const auto& argument : arguments) words.push_back(argument.toLocal8Bit().toStdString());
    // These pointers lead into the strings of `words`, so that vector must be complete by now: a
    // later push_back could move the strings and leave argv dangling.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const cpu_set_t set = cpuSet(cores);
    const int log = ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || nothing < 0) return measurement;

    QElapsedTimer wall;
    wall.start();
    const pid_t pid = fork();
    if (pid == 0) {
        // An empty set would make the call fail with EINVAL; skipping it leaves the child on the
        // cores it inherited.
        if (!cores.empty()) sched_setaffinity(0, sizeof set, &set);
        dup2(nothing, STDIN_FILENO);
        // The copies made by dup2 don't carry O_CLOEXEC, so they outlive execv while the original
        // descriptors close.
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent; the caller sees started, finished and exit code 127.
        _exit(127);
    }
    ::close(log);
    ::close(nothing);
    if (pid < 0) return measurement;
    measurement.started = true;

    int status = 0;
    rusage usage{};
    bool killed = false;
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) return measurement;
        // After the kill the loop goes on until wait4 reaps the child, so a timed-out run still
        // reports its usage.
        if (!killed && wall.elapsed() > timeoutSeconds * 1000) {
            kill(pid, SIGKILL);
            killed = true;
        }
        // The child's end is noticed up to about 20 ms late, which adds to the wall time but not
        // to the CPU times.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    measurement.wallSeconds = wall.elapsed() / 1000.0;
    measurement.finished = !killed;
    // A child ended by a signal has no exit code and gets -1, even if the signal wasn't the
    // deadline's.
    measurement.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measurement.userSeconds = seconds(usage.ru_utime);
    measurement.systemSeconds = seconds(usage.ru_stime);
    measurement.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
    return measurement;
}

}  // namespace bench
