#include "Scenes.h"

#include "MeasuredProcess.h"
#include "tests/support/x11/XClient.h"

#include <QDeadlineTimer>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace bench {

namespace {

// A terminal of 80 columns and 24 rows in an 8×16-pixel font: the same pixels on any screen.
constexpr QSize kTerminalPixels{640, 384};
// The terminal's text scrolls this many lines a second (a build log, a reader scrolling).
constexpr int kScrolledLinesPerSecond = 10;
// The clock on the still screen: large enough that its counter blocks (1/40 of its width) stay
// readable when a 2560×1440 screen is fitted into 1920×1080.
constexpr QSize kClockPixels{480, 270};
constexpr int kClockTicksPerSecond = 1;
// A desktop's colour, flat as most wallpapers are after the encoder's first key frame.
constexpr const char* kDesktopColour = "3a6ea5";

// The pointer in the partial scene: a circle around the terminal every four seconds, moved at
// 60 Hz, as a hand moving the mouse over a window does.
constexpr double kCirclePeriodSeconds = 4;
constexpr int kPointerMovesPerSecond = 60;
// The pointer on the still screen: a half-second stroke every three seconds.
constexpr double kStrokeEverySeconds = 3;
constexpr double kStrokeSeconds = 0.5;

// The scene programs stop within milliseconds of TERM.
constexpr int kStopTimeoutMs = 5'000;
constexpr int kStartTimeoutMs = 30'000;

std::atomic<bool> stopRequested{false};

void sleepSeconds(double seconds) {
    timespec span{};
    span.tv_sec = static_cast<time_t>(seconds);
    span.tv_nsec = static_cast<long>((seconds - static_cast<double>(span.tv_sec)) * 1e9);
    nanosleep(&span, nullptr);
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::unique_ptr<QProcess> startScene(const QStringList& arguments, const std::set<int>& cores) {
    auto process = std::make_unique<QProcess>();
    process->setChildProcessModifier([cores] { pinToCores(cores); });
    process->start(QStringLiteral(TARVO_TEST_SCENE), arguments);
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!process->canReadLine() && process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process->waitForReadyRead(100);
    }
    if (!process->readLine().startsWith("ready")) return nullptr;
    return process;
}

QString stopProcess(std::unique_ptr<QProcess>& process) {
    if (!process) return {};
    process->terminate();
    if (!process->waitForFinished(kStopTimeoutMs)) {
        process->kill();
        process->waitForFinished(kStopTimeoutMs);
    }
    const QString output = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
    process.reset();
    return output;
}

QString geometry(const QRect& rect) {
    return QStringLiteral("%1x%2+%3+%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
}

}  // namespace

std::optional<SceneKind> sceneKindNamed(const QString& name) {
    if (name == QLatin1String("full")) return SceneKind::full;
    if (name == QLatin1String("partial")) return SceneKind::partial;
    if (name == QLatin1String("still")) return SceneKind::still;
    return std::nullopt;
}

const char* nameOf(SceneKind kind) {
    switch (kind) {
        case SceneKind::full:
            return "full";
        case SceneKind::partial:
            return "partial";
        case SceneKind::still:
            return "still";
    }
    return "";
}

SceneLayout sceneLayout(SceneKind kind, QSize screen, int fullRate) {
    switch (kind) {
        case SceneKind::full:
            return {QRect(QPoint(0, 0), screen), fullRate};
        case SceneKind::partial:
            // Off the top-left corner, as a window placed by a window manager is.
            return {QRect(QPoint(screen.width() / 8, screen.height() / 6), kTerminalPixels), kScrolledLinesPerSecond};
        case SceneKind::still:
            // A clock near the top-right corner.
            return {QRect(QPoint(screen.width() - kClockPixels.width() - 32, 32), kClockPixels), kClockTicksPerSecond};
    }
    return {};
}

RunningScene::~RunningScene() { stop(); }

bool RunningScene::start(SceneKind kind, QSize screen, int fullRate, const std::set<int>& cores, const QString& self) {
    const SceneLayout layout = sceneLayout(kind, screen, fullRate);
    const QString title = QStringLiteral("capture benchmark scene");
    if (kind == SceneKind::full) {
        counterWindow_ =
            startScene({QStringLiteral("--fullscreen"), QStringLiteral("--rate"), QString::number(layout.counterRate),
                        QStringLiteral("--barcode"), QStringLiteral("--motion"), QStringLiteral("--title"), title},
                       cores);
        return counterWindow_ != nullptr;
    }
    desktop_ = startScene({QStringLiteral("--fullscreen"), QStringLiteral("--color"), QLatin1String(kDesktopColour),
                           QStringLiteral("--title"), QStringLiteral("capture benchmark desktop")},
                          cores);
    if (!desktop_) return false;
    QStringList window{QStringLiteral("--geometry"),
                       geometry(layout.counterWindow),
                       QStringLiteral("--rate"),
                       QString::number(layout.counterRate),
                       QStringLiteral("--barcode"),
                       QStringLiteral("--title"),
                       title};
    // The terminal's scrolling text: the scene's moving content, one step per line.
    if (kind == SceneKind::partial) window << QStringLiteral("--motion");
    counterWindow_ = startScene(window, cores);
    if (!counterWindow_) return false;
    mover_ = std::make_unique<QProcess>();
    mover_->setChildProcessModifier([cores] { pinToCores(cores); });
    mover_->start(self, {QStringLiteral("--move-pointer"), QLatin1String(nameOf(kind))});
    return mover_->waitForStarted(kStartTimeoutMs);
}

QString RunningScene::stop() {
    stopProcess(mover_);
    const QString counted = stopProcess(counterWindow_);
    stopProcess(desktop_);
    return counted;
}

int movePointer(SceneKind kind) {
    struct sigaction action {};
    action.sa_handler = [](int) { stopRequested = true; };
    sigaction(SIGTERM, &action, nullptr);
    tarvo::test::x11::XClient client;
    if (!client.isConnected()) return 1;
    const QSize screen(client.screen()->width_in_pixels, client.screen()->height_in_pixels);
    const QRect terminal = sceneLayout(SceneKind::partial, screen, 0).counterWindow;
    const QPointF centre = QRectF(terminal).center();
    const double radius = std::hypot(terminal.width(), terminal.height()) / 2 + 40;
    const double started = monotonicSeconds();
    const double step = 1.0 / kPointerMovesPerSecond;
    while (!stopRequested) {
        const double elapsed = monotonicSeconds() - started;
        if (kind == SceneKind::still && std::fmod(elapsed, kStrokeEverySeconds) > kStrokeSeconds) {
            sleepSeconds(step);
            continue;
        }
        const double angle = 2 * std::numbers::pi * elapsed / kCirclePeriodSeconds;
        const QPointF at = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        client.movePointer(QPoint(std::clamp(static_cast<int>(at.x()), 0, screen.width() - 1),
                                  std::clamp(static_cast<int>(at.y()), 0, screen.height() - 1)));
        sleepSeconds(step);
    }
    return 0;
}

}  // namespace bench
