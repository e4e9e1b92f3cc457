// How long a user waits: from a click on Tarvo Menu's "Record" row to Tarvo Video's selection
// overlay on screen, and from the start of tarvo-mcp-server to its answer to `initialize`; beside
// them `ffmpeg -f x11grab` from its start to its first frame, what a user would run instead to grab
// the screen. Every measured program starts cold: a new process (Tarvo Video is not running when the
// row is clicked; Tarvo Menu starts it, as it does for every request), its files in the page cache
// (the benchmark drops no cache, which would take root). The installed copy runs on a private
// Xvfb and session bus with a home of its own, so nothing of the user's takes part.

#include "Spread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Xvfb, the bus and Tarvo Menu come up within a second or two; a loaded machine may take many.
constexpr int kStartTimeoutMs = 30'000;
// Tarvo Menu shows its menu as a window 3 s after it found no tray host.
constexpr int kMenuTimeoutMs = 20'000;
// A request that has not put the overlay up within this has failed.
constexpr int kOverlayTimeoutMs = 10'000;
// How long a program is given to end after TERM before KILL.
constexpr int kStopTimeoutMs = 5'000;
// How often a process that is not ours is looked for while it ends.
constexpr unsigned long kExitPollMs = 5;
constexpr QSize kScreen{1920, 1080};

void say(const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }

struct Options {
    QString prefix;
    int runs = 10;
    // The "Record a video" row in the main menu's window (400 × 166 at a scale of 1), from its
    // top-left corner, in pixels.
    QPoint row{100, 101};
    QString keep;
};

std::unique_ptr<QProcess> startServer(const QString& program, const QStringList& arguments, const QString& log) {
    auto process = std::make_unique<QProcess>();
    process->setStandardErrorFile(log);
    process->start(program, arguments);
    return process;
}

void stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(kStopTimeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
    }
}

// The first line a starting server prints (Xvfb's display number, the bus's address).
QByteArray firstLine(QProcess& process) {
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!process.canReadLine() && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(100);
    }
    return process.readLine().trimmed();
}

// A client of the private X server that sees every top-level window mapped, as MapNotify events
// on the root window, and clicks through XTest.
class Observer {
public:
    bool connect() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        return true;
    }
    ~Observer() {
        if (connection_) xcb_disconnect(connection_);
    }

    struct Mapped {
        xcb_window_t window = 0;
        Clock::time_point when;
    };

    // The first window mapped from now on for which `accept` holds, with the time its MapNotify
    // was read; none at the deadline.
    std::optional<Mapped> waitForMap(const std::function<bool(xcb_window_t)>& accept, int timeoutMs) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (!event) {
                if (xcb_connection_has_error(connection_)) return std::nullopt;
                pollConnection(deadline);
                continue;
            }
            const auto when = Clock::now();
            const bool isMap = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t window = isMap ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
            std::free(event);
            if (isMap && accept(window)) return Mapped{window, when};
        }
        return std::nullopt;
    }

    QByteArray windowClass(xcb_window_t window) const {
        const auto cookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        if (!reply) return {};
        QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        std::free(reply);
        return value.replace('\0', ' ');
    }

    std::optional<QRect> geometry(xcb_window_t window) const {
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!reply) return std::nullopt;
        xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
        const QRect rect(place ? place->dst_x : reply->x, place ? place->dst_y : reply->y, reply->width, reply->height);
        std::free(place);
        std::free(reply);
        return rect;
    }

    bool isViewable(xcb_window_t window) const {
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    std::optional<pid_t> windowPid(xcb_window_t window) const {
        const QByteArray name("_NET_WM_PID");
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 1, name.size(), name.constData()), nullptr);
        if (!atom) return std::nullopt;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::free(atom);
        std::optional<pid_t> pid;
        if (reply && xcb_get_property_value_length(reply) == 4) {
            pid = static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
        }
        std::free(reply);
        return pid;
    }

    // A left click at a point of the screen; the time the click went out.
    Clock::time_point click(QPoint at) {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, at.x(), at.y(), 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
        // Round trip: the server has the click once this returns.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        return Clock::now();
    }

private:
    void pollConnection(const QDeadlineTimer& deadline) const {
        pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Ends a process that is not our child (Tarvo Video, started by Tarvo Menu) and waits until it has gone.
void endProcess(pid_t pid) {
    ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(kStopTimeoutMs);
    while (processExists(pid) && !deadline.hasExpired()) QThread::msleep(kExitPollMs);
    if (processExists(pid)) {
        ::kill(pid, SIGKILL);
        deadline.setRemainingTime(kStopTimeoutMs);
        while (processExists(pid) && !deadline.hasExpired()) QThread::msleep(kExitPollMs);
    }
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// From the start of a process to the first bytes on its standard output (`input`, when given, is
// written once it runs); the process is ended afterwards.
std::optional<double> timeToFirstOutput(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    const auto started = Clock::now();
    process.start(program, arguments);
    if (!process.waitForStarted(kStartTimeoutMs)) return std::nullopt;
    if (!input.isEmpty()) process.write(input);
    if (!process.waitForReadyRead(kOverlayTimeoutMs)) {
        stop(process);
        return std::nullopt;
    }
    const double ms = millisecondsBetween(started, Clock::now());
    process.closeWriteChannel();
    if (!process.waitForFinished(kStopTimeoutMs)) stop(process);
    return ms;
}

void printRow(const char* what, const std::vector<double>& values) {
    std::printf("  %-58s %s ms\n", what, bench::describe(bench::spreadOf(values), "%.1f").c_str());
}

std::optional<Options> parse(const QStringList& arguments) {
    Options options;
    options.prefix = QDir::current().filePath(QStringLiteral("build/prefix"));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == u"--prefix" && hasValue) {
            options.prefix = QFileInfo(arguments[++i]).absoluteFilePath();
        } else if (argument == u"--runs" && hasValue) {
            options.runs = arguments[++i].toInt();
        } else if (argument == u"--row" && hasValue) {
            const QStringList xy = arguments[++i].split(u',');
            if (xy.size() != 2) return std::nullopt;
            options.row = QPoint(xy[0].toInt(), xy[1].toInt());
        } else if (argument == u"--keep" && hasValue) {
            options.keep = arguments[++i];
        } else {
            return std::nullopt;
        }
    }
    return options.runs > 0 ? std::optional(options) : std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const std::optional<Options> parsed = parse(QCoreApplication::arguments());
    if (!parsed) {
        std::fprintf(stderr, "usage: tarvo-latency-bench [--prefix DIR] [--runs N] [--row X,Y] [--keep DIR]\n");
        return 2;
    }
    const Options& options = *parsed;
    const QString menu = options.prefix + QStringLiteral("/bin/tarvo-menu");
    const QString mcp = options.prefix + QStringLiteral("/bin/tarvo-mcp-server");
    for (const QString& program : {menu, mcp}) {
        if (!QFileInfo(program).isExecutable()) {
            say(QStringLiteral(
                    "%1 is missing: install a build first (scripts/run, or cmake --install BUILD --prefix DIR)")
                    .arg(program));
            return 1;
        }
    }

    QTemporaryDir home;
    home.setAutoRemove(options.keep.isEmpty());
    const QDir dir(options.keep.isEmpty() ? home.path() : options.keep);
    for (const char* sub : {"home", "config/tarvo", "cache", "data", "runtime"}) dir.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath(QStringLiteral("runtime"))));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(options.prefix + QStringLiteral("/share")));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Neither program's first-start window: the welcome card and the recorder's first hint.
    QFile settings(dir.filePath(QStringLiteral("config/tarvo/K3P8R2V6N4.tarvo.json")));
    if (!settings.open(QIODevice::WriteOnly) ||
        settings.write("{\"isFirstLaunch\": false, \"isTarvoVideoFirstLaunch\": false}\n") < 0) {
        say(QStringLiteral("cannot write %1").arg(settings.fileName()));
        return 1;
    }
    settings.close();

    auto display =
        startServer(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(kScreen.width()).arg(kScreen.height()), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset")},
                    dir.filePath(QStringLiteral("xvfb.log")));
    const QByteArray displayNumber = firstLine(*display);
    if (displayNumber.isEmpty()) {
        say(QStringLiteral("Xvfb did not start"));
        return 1;
    }
    qputenv("DISPLAY", ":" + displayNumber);
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XAUTHORITY");
    auto bus =
        startServer(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                    dir.filePath(QStringLiteral("dbus.log")));
    const QByteArray busAddress = firstLine(*bus);
    if (busAddress.isEmpty()) {
        say(QStringLiteral("dbus-daemon did not start"));
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress);

    Observer observer;
    if (!observer.connect()) {
        say(QStringLiteral("cannot connect to the private X server"));
        return 1;
    }
    const auto isMenuWindow = [&](xcb_window_t window) {
        const auto rect = observer.geometry(window);
        return observer.windowClass(window).contains("tarvo-menu") && rect && rect->width() > 100 &&
               rect->height() > 100;
    };
    const auto isOverlay = [&](xcb_window_t window) {
        const auto rect = observer.geometry(window);
        return observer.windowClass(window).contains("tarvo-video") && rect && rect->size() == kScreen;
    };

    QProcess menuProcess;
    menuProcess.setStandardOutputFile(dir.filePath(QStringLiteral("tarvo-menu.log")));
    menuProcess.setStandardErrorFile(dir.filePath(QStringLiteral("tarvo-menu.log")), QIODevice::Append);
    menuProcess.start(menu, {});
    say(QStringLiteral("waiting for Tarvo Menu's main menu (it opens as a window without a tray host)"));
    std::optional<Observer::Mapped> menuWindow = observer.waitForMap(isMenuWindow, kMenuTimeoutMs);
    if (!menuWindow) {
        say(QStringLiteral("Tarvo Menu's menu did not come up (see %1)")
                .arg(dir.filePath(QStringLiteral("tarvo-menu.log"))));
        return 1;
    }

    // Run 0 comes first, the programs' files as an install leaves them; runs 1…N as a user has them
    // afterwards.
    std::optional<double> firstRequest;
    std::vector<double> requests;
    for (int run = 0; run <= options.runs; ++run) {
        if (!observer.isViewable(menuWindow->window)) {
            QProcess::execute(menu, {QStringLiteral("--open-menu")});
            menuWindow = observer.waitForMap(isMenuWindow, kMenuTimeoutMs);
            if (!menuWindow) {
                say(QStringLiteral("Tarvo Menu's menu did not open again"));
                return 1;
            }
        }
        const std::optional<QRect> place = observer.geometry(menuWindow->window);
        if (!place) return 1;
        const auto clicked = observer.click(place->topLeft() + options.row);
        const std::optional<Observer::Mapped> overlay = observer.waitForMap(isOverlay, kOverlayTimeoutMs);
        if (!overlay) {
            say(QStringLiteral("no selection overlay came within %1 ms of the click (is --row on the Record row?)")
                    .arg(kOverlayTimeoutMs));
            return 1;
        }
        const double ms = millisecondsBetween(clicked, overlay->when);
        if (run == 0) {
            firstRequest = ms;
        } else {
            requests.push_back(ms);
        }
        say(QStringLiteral("request %1: %2 ms").arg(run).arg(ms, 0, 'f', 1));
        if (const auto pid = observer.windowPid(overlay->window)) endProcess(*pid);
    }

    std::vector<double> mcpReplies;
    const QByteArray initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
        "\n";
    for (int run = 0; run < options.runs; ++run) {
        if (const auto ms = timeToFirstOutput(mcp, {}, initialize)) mcpReplies.push_back(*ms);
    }

    std::vector<double> ffmpegFrames;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    for (int run = 0; !ffmpeg.isEmpty() && run < options.runs; ++run) {
        const QStringList arguments{QStringLiteral("-hide_banner"),
                                    QStringLiteral("-nostdin"),
                                    QStringLiteral("-f"),
                                    QStringLiteral("x11grab"),
                                    QStringLiteral("-video_size"),
                                    QStringLiteral("%1x%2").arg(kScreen.width()).arg(kScreen.height()),
                                    QStringLiteral("-i"),
                                    QString::fromLatin1(":" + displayNumber + ".0"),
                                    QStringLiteral("-frames:v"),
                                    QStringLiteral("1"),
                                    QStringLiteral("-f"),
                                    QStringLiteral("rawvideo"),
                                    QStringLiteral("-")};
        if (const auto ms = timeToFirstOutput(ffmpeg, arguments, {})) ffmpegFrames.push_back(*ms);
    }

    stop(menuProcess);
    stop(*bus);
    stop(*display);

    std::printf("latency from a start or a click, cold (a new process, files in the page cache), ms:\n");
    std::printf("  %-58s %.1f ms\n", "click on Record -> overlay mapped, first after install",
                firstRequest.value_or(0));
    printRow("click on Record -> overlay mapped", requests);
    printRow("tarvo-mcp-server start -> reply to initialize", mcpReplies);
    printRow("ffmpeg -f x11grab start -> first frame", ffmpegFrames);
    std::printf("  (no other MCP server on standard input and output is installed here to compare with)\n");
    const double requestMedian = bench::spreadOf(requests).median;
    const double ffmpegMedian = bench::spreadOf(ffmpegFrames).median;
    std::printf(
        "  click to overlay ÷ ffmpeg's start to first frame (ours ÷ theirs, above 1: ours takes longer): %.2f\n",
        bench::oursOverTheirs(requestMedian, ffmpegMedian));
    return 0;
}
