#include "platform/core/MainThread.h"

#include "platform/core/Logger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <unistd.h>
#include <future>
#include <memory>

namespace plat {
namespace {

Logger logger() { return Logger::forCategory(QStringLiteral("MainThread")); }

void postToApplication(QCoreApplication& application, std::function<void()> work) {
    QMetaObject::invokeMethod(&application, std::move(work), Qt::QueuedConnection);
}

}  // namespace

bool isMainThread() {
    if (const QCoreApplication* application = QCoreApplication::instance()) {
        return QThread::currentThread() == application->thread();
    }
    return ::gettid() == ::getpid();
}

void runOnMain(std::function<void()> work) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        postToApplication(*application, std::move(work));
        return;
    }
    if (isMainThread()) {
        work();
        return;
    }
    logger().error(QStringLiteral("work posted to the main thread without an application object was dropped"));
}

void runOnMainAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        logger().error(QStringLiteral("delayed work without an application object was dropped"));
        return;
    }
    // The timer must be started by the main thread, whose loop times it; the application
    // object as context drops the work if the application goes away first.
    auto startTimer = [delay, work = std::move(work)]() mutable {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    };
    if (isMainThread()) {
        startTimer();
    } else {
        postToApplication(*application, std::move(startTimer));
    }
}

void runOnMainSync(std::function<void()> work) {
    if (isMainThread()) {
        work();
        return;
    }
    if (!QCoreApplication::instance()) {
        logger().error(
            QStringLiteral("synchronous work for the main thread without an application object was not run"));
        return;
    }
    // The promise belongs to the posted work: if the work is destroyed unrun, the future
    // reports a broken promise instead of leaving this thread waiting forever.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    runOnMain([done, work = std::move(work)] {
        try {
            work();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    finished.get();
}

}  // namespace plat
