#include "platform/ui/ClipboardKeeper.h"

#include "platform/clipboard-holder/ClipboardContent.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/core/Termination.h"
#include "platform/x11/ClipboardManager.h"

#include <QClipboard>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>

#include <mutex>
#include <optional>
#include <vector>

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

// The formats the holder can answer: MIME types (the toolkit's internal ones left out), in all at
// most what the holder takes. Nullopt when the content is larger or holds none of them.
std::optional<std::vector<clipboard_holder::Format>> contentForHolder(const QMimeData& content) {
    std::vector<clipboard_holder::Format> formats;
    std::size_t total = 0;
    for (const QString& mimeType : content.formats()) {
        if (mimeType.startsWith(QLatin1String("application/x-qt-")) || mimeType.contains(QLatin1Char('\n'))) {
            continue;
        }
        const QByteArray bytes = content.data(mimeType);
        total += static_cast<std::size_t>(mimeType.size() + bytes.size());
        if (total > clipboard_holder::kMaxContentBytes) {
            return std::nullopt;
        }
        formats.push_back({mimeType.toStdString(), bytes.toStdString()});
    }
    if (formats.empty()) {
        return std::nullopt;
    }
    return formats;
}

// Starts the holder with the content and waits until it has taken the clipboard. The content goes
// through a private file rather than the command line, which every user of the machine can read.
bool handedToHolder(QClipboard& clipboard, const ClipboardKeeper::Options& options) {
    const QString program = options.holderProgram.isEmpty()
                                ? QCoreApplication::applicationDirPath() + QLatin1String("/tarvo-clipboard-holder")
                                : options.holderProgram;
    const QMimeData* content = clipboard.mimeData(QClipboard::Clipboard);
    if (!content || !QFileInfo(program).isExecutable()) {
        return false;
    }
    const auto formats = contentForHolder(*content);
    if (!formats) {
        logger().info(QStringLiteral("The copied content is too large for the clipboard holder"));
        return false;
    }
    QTemporaryFile file;
    const std::string bytes = clipboard_holder::writeContent(*formats);
    if (!file.open() || file.write(bytes.data(), static_cast<qint64>(bytes.size())) != qint64(bytes.size()) ||
        !file.flush()) {
        logger().error(
            QStringLiteral("The clipboard holder's content could not be written: %1").arg(file.errorString()));
        return false;
    }
    QProcess holder;
    holder.setProgram(program);
    holder.setArguments({QStringLiteral("--hold-ms"), QString::number(options.holdLimit.count())});
    // Opened by the holder before it runs: the file may go as soon as it has started.
    holder.setStandardInputFile(file.fileName());
    if (!holder.startDetached()) {
        logger().error(QStringLiteral("The clipboard holder %1 did not start").arg(program));
        return false;
    }
    if (clipboard.ownsClipboard()) {
        QEventLoop loop;
        QObject::connect(&clipboard, &QClipboard::changed, &loop, [&](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && !clipboard.ownsClipboard()) {
                loop.quit();
            }
        });
        QTimer::singleShot(options.holderStartTimeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Another program may have copied meanwhile instead: the content is no longer ours to keep
    // either way.
    return !clipboard.ownsClipboard();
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

    if (handedToHolder(*clipboard, options)) {
        logger().info(QStringLiteral("No clipboard manager took the copied content; the clipboard holder took it"));
        return ClipboardKeeping::handedToHolder;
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
