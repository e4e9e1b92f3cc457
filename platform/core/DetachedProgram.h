#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace plat {

// How a program started by DetachedProgram::start ended, as far as its watch saw.
struct DetachedProgramEnd {
    enum class How { exited, killedBySignal, stillRunning };
    How how = How::stillRunning;
    int value = 0;  // the exit status, or the signal's number

    // An exit with an error or a signal; a program still running when the watch ends has not failed.
    bool isFailure() const { return how == How::killedBySignal || (how == How::exited && value != 0); }
    // "exit status 3", "signal 9", "still running": for log lines.
    QString describe() const;
};

// Programs the process starts and never waits for (a link's opener, a file manager), each watched
// for a while: a program that cannot be started, or that ends with an error before the watch
// ends, is a failure the caller hears of. The watch ends at its bound even when the program goes
// on (a browser kept open for hours): the program then belongs to the system, which reaps it, and
// never stays behind as a zombie of ours.
namespace DetachedProgram {

using Report = std::function<void(const DetachedProgramEnd& end)>;

// Starts `program` (an absolute path) with `arguments` as an argument vector, no shell, in a
// session of its own, standard input from /dev/null. Answers false when it could not be started
// (no such file, not executable, no program the system can run); `report` is then never called.
// Otherwise `report` is called once, on a thread of the watch, with how the program ended within
// `watchFor`, or that it still runs then.
bool start(const QString& program, const QStringList& arguments, std::chrono::milliseconds watchFor, Report report);

// Waits until every watch has ended and made its report; each ends at its own bound, so this
// returns at the latest when the longest watch does (and a second later if a report is stuck).
// A process that ends through plat::terminate() does this first, so that a failure is never left
// unreported and no watched program stays a zombie while the process lingers.
void waitForWatches();

// How many watches have not reported yet.
int pendingWatches();

}  // namespace DetachedProgram
}  // namespace plat
