#pragma once

#include <QString>
#include <QStringList>

#include <set>

namespace bench {

// What a finished child cost, from wait4(): its own CPU time and peak resident memory (VmHWM at
// exit), not the benchmark's.
struct Measurement {
    bool started = false;
    bool finished = false;  // false: killed at the deadline
    int exitCode = -1;
    double wallSeconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    double peakRssMiB = 0;
    double cpuSeconds() const { return userSeconds + systemSeconds; }
};

// Runs `program` with `arguments` on the given CPU cores (none: anywhere), standard output and
// error into `logPath`, and waits for it; killed after `timeoutSeconds`.
Measurement runMeasured(const QString& program, const QStringList& arguments, const std::set<int>& cores,
                        const QString& logPath, double timeoutSeconds);

// Moves the calling process's future children onto `cores` (used in QProcess's child modifier).
void pinToCores(const std::set<int>& cores);

}  // namespace bench
