#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <thread>

namespace tarvo::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return true;
}

bool staysTrue(const std::function<bool()>& stillSo, std::chrono::milliseconds window) {
    return !waitUntil([&] { return !stillSo(); }, window);
}

}  // namespace tarvo::test
