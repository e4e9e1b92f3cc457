#include "platform/ui/ClipboardKeeper.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/core/Termination.h"
#include "platform/x11/ClipboardManager.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <mutex>

namespace plat::ui {
namespace {

const Logger& logger() {
    static const Logger logger = Logger::forCategory(QStringLiteral("ClipboardKeeper"));
    return logger;
}

std::function<void()>& beforeHoldingWork() {
    static std::function<void()> work;
    return work;
}

// The clipboard of this program when the display system leaves its content to the program that
// copied it (X11); none elsewhere (offscreen keeps it in the process, and nothing outlives that).
QClipboard* clipboardToKeep() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    return QGuiApplication::clipboard();
}

bool clipboardManagerSaved(std::chrono::milliseconds timeout) {
    x11::ClipboardSaveRequest request;
    if (!request.isSent()) {
        return false;
    }
    if (!request.answer()) {
        QEventLoop loop;
        QSocketNotifier readable(request.fileDescriptor(), QSocketNotifier::Read);
        QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
            if (request.answer()) {
                loop.quit();
            }
        });
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return request.answer().value_or(false);
}

}  // namespace

void ClipboardKeeper::keepAfterExit() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        addShutdownHook([] {
            // Hooks run on the main thread unless it is stuck; then there is no event loop to
            // answer anyone from, and the content goes with the process.
            if (isMainThread()) {
                keep(Options{}, beforeHoldingWork());
            }
        });
    });
}

void ClipboardKeeper::setBeforeHolding(std::function<void()> release) { beforeHoldingWork() = std::move(release); }

ClipboardKeeping ClipboardKeeper::keep(const Options& options, const std::function<void()>& beforeHolding) {
    QClipboard* clipboard = clipboardToKeep();
    if (!clipboard || !clipboard->ownsClipboard()) {
        return ClipboardKeeping::nothingToKeep;
    }
    if (clipboardManagerSaved(options.managerAnswerTimeout)) {
        logger().info(QStringLiteral("The clipboard manager took over the copied content"));
        return ClipboardKeeping::savedByManager;
    }
    if (!clipboard->ownsClipboard()) {
        return ClipboardKeeping::nothingToKeep;
    }

    logger().info(QStringLiteral("No clipboard manager took the copied content; holding it for up to %1 s")
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(options.holdLimit).count()));
    if (beforeHolding) {
        beforeHolding();
    }
    bool timeLimitReached = false;
    QEventLoop loop;
    QObject::connect(clipboard, &QClipboard::changed, &loop, [&](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) {
            loop.quit();
        }
    });
    QTimer::singleShot(options.holdLimit, &loop, [&] {
        timeLimitReached = true;
        loop.quit();
    });
    if (clipboard->ownsClipboard()) {
        loop.exec();
    }
    logger().info(timeLimitReached ? QStringLiteral("Let the copied content go at the time limit")
                                   : QStringLiteral("Another program took the clipboard"));
    return timeLimitReached ? ClipboardKeeping::timeLimitReached : ClipboardKeeping::takenOver;
}

}  // namespace plat::ui
