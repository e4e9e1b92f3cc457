#include "tests/support/Wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace tarvo::test {
namespace {

// How long a wait sleeps, when no event wakes it, before it looks at the condition again
// (milliseconds): short, so a wait ends within a few milliseconds of a condition that no
// event announces (a file written by another process, a name taken on the bus).
constexpr int kLookAgainMs = 10;

}  // namespace

// The wait sleeps between looks rather than spinning: a test that spins on a two-core machine
// starves what it waits for. (Polling the bus without pause kept the test's own bus daemon so
// busy that a newly started program's greeting waited until the poll gave up.)
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    const bool hasEventLoop = QAbstractEventDispatcher::instance() != nullptr;
    QTimer lookAgain;
    lookAgain.setSingleShot(true);
    lookAgain.setTimerType(Qt::PreciseTimer);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        if (hasEventLoop) {
            lookAgain.start(kLookAgainMs);
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        } else {
            // A thread without an event loop has nothing that could wake it when the condition
            // changes: it pauses, then looks again.
            std::this_thread::sleep_for(std::chrono::milliseconds(kLookAgainMs));
        }
    }
    return true;
}

bool expectNothingWithin(const std::function<bool()>& arrived, std::chrono::milliseconds window) {
    return !waitUntil(arrived, window);
}

void runEventLoopFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace tarvo::test
