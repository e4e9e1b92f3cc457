/*
 * Starts Xvfb and PulseAudio as pinned child processes and points this process's environment at
 * them, so that programs started later connect there. Each start blocks until its server answers:
 * Xvfb by writing its display number to standard output, PulseAudio by replying to pactl. Logs,
 * sound configuration and the sound socket live in one temporary directory, which is kept when a
 * server fails to come up so that its log can be read.
 */
#include "PrivateServers.h"

#include "MeasuredProcess.h"
#include "tests/support/sound/SoundServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace bench {

namespace {

// Xvfb and PulseAudio come up within a second or two; a loaded machine may take many.
constexpr int kServerStartTimeoutMs = 30'000;
// Both end within milliseconds of TERM; KILL follows only a server that is stuck.
constexpr int kServerStopTimeoutMs = 5'000;
// How often the sound server is asked whether it is up yet: each asking starts pactl.
constexpr unsigned long kSoundServerPollMs = 50;

// A null pointer is accepted, so a server that was never started or is already stopped needs no
// check by the caller. A stuck server can take two full timeouts, 10 seconds in all. The pointer
// is null afterwards.
void stop(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    process->terminate();
    if (!process->waitForFinished(kServerStopTimeoutMs)) {
        process->kill();
        process->waitForFinished(kServerStopTimeoutMs);
    }
    process.reset();
}

std::unique_ptr<QProcess> makeProcess(const std::set<int>& cores) {
    auto process = std::make_unique<QProcess>();
    // The modifier runs in the child between fork and exec, so the server is pinned before its own
    // code begins. `cores` is copied because start() comes after this function has returned.
    process->setChildProcessModifier([cores] { pinToCores(cores); });
    return process;
}

}  // namespace

PrivateServers::~PrivateServers() {
    // The destructor's body runs before the members are destroyed, so both servers are stopped
    // before the temporary directory with their files is removed.
    stop(sound_);
    stop(display_);
}

bool PrivateServers::startDisplay(QSize size, const std::set<int>& cores, bool bare, QString* error) {
    display_ = makeProcess(cores);
    // Only the display number may reach standard output, where it is read below; the server's
    // messages go to the log instead.
    display_->setProcessChannelMode(QProcess::SeparateChannels);
    display_->setStandardErrorFile(QDir(directory_.path()).filePath(QStringLiteral("xvfb.log")));
    // -displayfd: the server picks a free display number and writes it once it takes connections.
    const QString composite = bare ? QStringLiteral("-extension") : QStringLiteral("+extension");
    display_->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset"), composite, QStringLiteral("Composite"),
                     composite, QStringLiteral("DAMAGE"), QStringLiteral("+extension"), QStringLiteral("RANDR"),
                     QStringLiteral("+extension"), QStringLiteral("MIT-SHM")});
    const QDeadlineTimer deadline(kServerStartTimeoutMs);
    // Ends on a complete line, the server's exit or the deadline. The short waits let the last two
    // be noticed while no output comes.
    while (!display_->canReadLine() && display_->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        display_->waitForReadyRead(100);
    }
    const QByteArray number = display_->readLine().trimmed();
    // No number means that the server exited or ran out of time; the environment is still
    // untouched then.
    if (number.isEmpty()) {
        *error = QStringLiteral("Xvfb did not start (see %1/xvfb.log)").arg(directory_.path());
        directory_.setAutoRemove(false);
        return false;
    }
    // Number 7 becomes ":7". The two variables cleared next would describe the user's own session,
    // not this server.
    qputenv("DISPLAY", ":" + number);
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XAUTHORITY");
    return true;
}

bool PrivateServers::startSound(const std::set<int>& cores, QString* error) {
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()) {
        *error = QStringLiteral("pulseaudio is not installed");
        return false;
    }
    const QDir dir(directory_.path());
    dir.mkpath(QStringLiteral("pulse/home"));
    dir.mkpath(QStringLiteral("pulse/state"));
    const QString pulse = dir.filePath(QStringLiteral("pulse"));
    // Modules are loaded before the set-default lines that refer to their sink and source. The
    // two-argument arg() fills both places in one pass, so a percent sign in the path isn't taken
    // for a marker.
    QFile script(dir.filePath(QStringLiteral("pulse/default.pa")));
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1/native auth-anonymous=1\n"
                                "load-module module-null-sink sink_name=%2\n"
                                "load-module module-sine-source source_name=tarvo_bench_sine rate=48000 frequency=440\n"
                                "set-default-sink %2\n"
                                "set-default-source tarvo_bench_sine\n")
                     .arg(pulse, sinkName())
                     .toUtf8());
    script.close();
    QFile client(dir.filePath(QStringLiteral("pulse/client.conf")));
    client.open(QIODevice::WriteOnly);
    // Keeps a client that finds no server, such as an early pactl below, from starting one itself.
    client.write("autospawn = no\n");
    client.close();

    sound_ = makeProcess(cores);
    // A copy for the server alone: its home and state move into the temporary directory while this
    // process keeps its own HOME. It is taken before PULSE_SERVER is set below.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), pulse + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), pulse + QStringLiteral("/home/.config"));
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), pulse);
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), pulse + QStringLiteral("/state"));
    sound_->setProcessEnvironment(environment);
    sound_->setStandardOutputFile(QProcess::nullDevice());
    sound_->setStandardErrorFile(dir.filePath(QStringLiteral("pulse.log")));
    // -n with -F loads only the script written above. Without daemonizing, the server stays the
    // direct child that stop() signals, and the idle time of -1 keeps it up while no client is
    // connected.
    sound_->start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("-F"), script.fileName(), QStringLiteral("--daemonize=no"),
         QStringLiteral("--system=false"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
         QStringLiteral("--disallow-exit"), QStringLiteral("--high-priority=no"), QStringLiteral("--realtime=no")});
    // Must come before the polling, as pactl finds the server through the environment. The path
    // has to match the socket in the script.
    qputenv("PULSE_SERVER", ("unix:" + pulse + QStringLiteral("/native")).toLocal8Bit());
    qputenv("PULSE_CLIENTCONFIG", client.fileName().toLocal8Bit());
    const QDeadlineTimer deadline(kServerStartTimeoutMs);
    // pactl is asked before the deadline is checked, so a server that answers at the last moment
    // still counts.
    while (!tarvo::test::sound::pactl({QStringLiteral("info")})) {
        if (deadline.hasExpired() || sound_->state() == QProcess::NotRunning) {
            *error = QStringLiteral("PulseAudio did not start (see %1/pulse.log)").arg(directory_.path());
            directory_.setAutoRemove(false);
            stop(sound_);
            // Nothing listens on that socket once the server is stopped, so later children mustn't
            // be sent to it.
            qunsetenv("PULSE_SERVER");
            return false;
        }
        QThread::msleep(kSoundServerPollMs);
    }
    return true;
}

}  // namespace bench
