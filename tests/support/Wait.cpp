#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace tarvo::test {
namespace {

// The longest the loop runs events before it looks at the condition again (milliseconds): short,
// so a wait ends within a few milliseconds of its condition coming true.
constexpr int kLookAgainMs = 10;

}  // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, kLookAgainMs);
        std::this_thread::yield();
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
