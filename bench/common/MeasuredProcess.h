#pragma once

#include <QString>
#include <QStringList>

#include <cmath>
#include <functional>
#include <set>
#include <utility>

namespace bench {

// What a finished child cost, from wait4(): its wall time from start to exit, and its own CPU time
// and peak resident memory (VmHWM at exit), not the benchmark's. The peak also covers the moment
// between fork and exec, when the child is a copy of the benchmark: a benchmark keeps its own
// large buffers out of its children (MADV_DONTFORK), so that floor stays a few MiB, alike for both. Every benchmark
// times both sides this way, as whole processes, so that start-up and shut-down count alike for ours and theirs.
struct Measurement {
    bool started = false;
    bool finished = false;  // false: killed at the deadline
    int exitCode = -1;
    double wallSeconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    double peakRssMiB = 0;
    // The CPU time the watched process (MeasuredRun::watchedProcess) spent while the child lived;
    // NaN when none was watched or its times could not be read.
    double watchedCpuSeconds = std::nan("");
    double cpuSeconds() const { return userSeconds + systemSeconds; }
    bool succeeded() const { return started && finished && exitCode == 0; }
};

struct MeasuredRun {
    MeasuredRun(QString program, QStringList arguments)
        : program(std::move(program)), arguments(std::move(arguments)) {}

    QString program;  // a path: no search of PATH
    QStringList arguments;
    std::set<int> cores;        // CPU cores the child may run on; none: anywhere
    QString logPath;            // its standard output and error; empty: discarded
    double timeoutSeconds = 0;  // killed after this long; 0: never
    // Writes the child's standard input (the write end of a pipe, closed afterwards), on this
    // thread while the child runs; none: standard input is /dev/null. The child's wall time runs
    // meanwhile, as it would for a program fed by a pipe.
    std::function<void(int fd)> feedStandardInput;
    // Another process whose CPU time over the child's life is measured too: the X server a
    // recorder makes work for it. 0: none.
    qint64 watchedProcess = 0;
};

// The user + system CPU time a live process has used so far (/proc/<pid>/stat); NaN when it
// cannot be read.
double processCpuSeconds(qint64 pid);

// Runs the child and waits for it.
Measurement runMeasured(const MeasuredRun& run);

// Moves the calling process's future children onto `cores` (used in QProcess's child modifier).
void pinToCores(const std::set<int>& cores);

}  // namespace bench
