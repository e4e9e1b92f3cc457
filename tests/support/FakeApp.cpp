/*
 * Runs a fake program in a process of its own and lets tests steer it and see what reached it over
 * the session bus. A FakeApp object starts it as a child with command-line arguments, while a
 * copied executable gets the same kind of settings from a JSON file, for when something else
 * starts it. Either way the calls it receives are read back from a record file with one JSON
 * object per line. The methods that make the fake act need a successful start first, because they
 * address the unique bus name it reports there.
 */
#include "tests/support/FakeApp.h"

#include "platform/dbus/ApplicationService.h"
#include "tests/support/StopProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace tarvo::test {
namespace {

// The bus daemon and a fake answer at once; this only bounds a test whose peer hung (milliseconds).
constexpr int kBusCallTimeoutMs = 5000;

// A file that cannot be opened gives no lines, so a caller can poll before the fake has written
// anything.
std::vector<QJsonObject> readRecordLines(const QString& recordFile) {
    std::vector<QJsonObject> lines;
    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject()) {  // a line still being written does not parse yet
            lines.push_back(document.object());
        }
    }
    return lines;
}

// Asks the bus daemon for the process behind a name. It answers with an error when nobody owns the
// name, and that comes back as nullopt, as does a call that timed out.
std::optional<uint> ownerPid(const QString& busName) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    call << busName;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst().toUInt();
}

bool nameHasOwner(const QString& busName) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(busName).value();
}

}  // namespace

QString FakeApp::builtExecutable() {
#ifdef TARVO_FAKE_APP
    return QStringLiteral(TARVO_FAKE_APP);
#else
    return {};
#endif
}

// The process id keeps test programs running side by side apart, and the counter does so for calls
// within one of them: in process 4242 the prefix com.x first gives com.x.p4242.n1. The letters are
// needed because no part of a bus name may begin with a digit.
QString FakeApp::uniqueBusName(const QString& prefix) {
    static std::atomic<int> counter{0};
    return QStringLiteral("%1.p%2.n%3").arg(prefix).arg(::getpid()).arg(++counter);
}

QString FakeApp::copyExecutableTo(const QString& folder) {
    QDir().mkpath(folder);
    const QString copy = QDir(folder).filePath(QFileInfo(builtExecutable()).fileName());
    // QFile::copy does not overwrite, so a copy left from before has to go first.
    QFile::remove(copy);
    if (!QFile::copy(builtExecutable(), copy)) {
        return {};
    }
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Symbolic links are resolved, so the result can be compared with the path the system reports
    // for the running program. An empty string means that the copy failed.
    return QFileInfo(copy).canonicalFilePath();
}

bool FakeApp::writeConfigBeside(const QString& executable, const FakeAppConfig& config) {
    // The suffix is added to the folder's path, so the file lies next to the folder and not inside
    // it: for /x/bin/fake it is /x/bin.tarvo-fake-app.json. Copies in different folders therefore
    // have separate settings.
    QFile file(QFileInfo(executable).absolutePath() + QStringLiteral(".tarvo-fake-app.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const QJsonObject object{{QStringLiteral("name"), config.busName},
                             {QStringLiteral("record"), config.recordFile},
                             {QStringLiteral("answerWith"), config.answerWith},
                             {QStringLiteral("answerTo"), config.answerTo},
                             {QStringLiteral("exitAfterMs"), config.exitAfterMs},
                             {QStringLiteral("observe"), QJsonArray::fromStringList(config.observe)},
                             {QStringLiteral("nameAfterMs"), config.nameAfterMs}};
    return file.write(QJsonDocument(object).toJson()) > 0;
}

// Turns the record into calls in the order they were written. Launch lines tell how the program
// was started and are left out, so they do not count as calls. Keys that a line lacks come out as
// empty values.
std::vector<RecordedCall> FakeApp::readCalls(const QString& recordFile) {
    std::vector<RecordedCall> calls;
    for (const QJsonObject& line : readRecordLines(recordFile)) {
        const QString method = line.value(QStringLiteral("method")).toString();
        if (method == QLatin1String("launch")) {
            continue;
        }
        RecordedCall call;
        call.method = method;
        for (const QJsonValue& uri : line.value(QStringLiteral("uris")).toArray()) {
            call.uris.append(uri.toString());
        }
        call.platformData = line.value(QStringLiteral("platform_data")).toObject().toVariantMap();
        call.sender = line.value(QStringLiteral("sender")).toString();
        call.notification = line.value(QStringLiteral("notification")).toString();
        call.userInfo = line.value(QStringLiteral("user_info")).toObject().toVariantMap();
        calls.push_back(std::move(call));
    }
    return calls;
}

// Takes the first launch line. An empty list means a start without arguments, nullopt that no
// start was recorded.
std::optional<QStringList> FakeApp::readLaunchArguments(const QString& recordFile) {
    for (const QJsonObject& line : readRecordLines(recordFile)) {
        if (line.value(QStringLiteral("method")).toString() == QLatin1String("launch")) {
            QStringList arguments;
            for (const QJsonValue& argument : line.value(QStringLiteral("arguments")).toArray()) {
                arguments.append(argument.toString());
            }
            return arguments;
        }
    }
    return std::nullopt;
}

// Is satisfied by more calls than asked for, so a test that needs an exact number must still
// compare the size itself.
bool FakeApp::waitForCalls(const QString& recordFile, std::size_t count, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return readCalls(recordFile).size() >= count; }, timeout);
}

// Counts a name without an owner as success, so it can be used for cleaning up whether or not the
// program was started. The owner need not be a child of this process and cannot simply be waited
// for, so the name is polled until the bus releases it.
bool FakeApp::terminateOwner(const QString& busName, std::chrono::milliseconds timeout) {
    const auto pid = ownerPid(busName);
    if (!pid) {
        return true;
    }
    ::kill(static_cast<pid_t>(*pid), SIGTERM);
    return waitUntil([&] { return !nameHasOwner(busName); }, timeout);
}

FakeApp::FakeApp(QString busName, QString executable)
    : busName_(std::move(busName)), executable_(std::move(executable)) {
    // Keeps error output away from standard output, where start looks for the ready line.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
}

FakeApp::~FakeApp() { stop(); }

// Has an effect on the next start, when the arguments are put together. An empty bus name leaves
// the answer out.
void FakeApp::answerWith(const QUrl& url, const QString& toBusName) {
    answerWith_ = url;
    answerTo_ = toBusName;
}

QString FakeApp::recordFile() const { return dir_.filePath(QStringLiteral("calls.jsonl")); }

QStringList FakeApp::arguments() const {
    QStringList arguments{QStringLiteral("--name"), busName_, QStringLiteral("--record"), recordFile()};
    if (serviceMode_) {
        arguments << QStringLiteral("--service");
    }
    if (!answerTo_.isEmpty()) {
        arguments << QStringLiteral("--answer-with") << answerWith_.toString(QUrl::FullyEncoded)
                  << QStringLiteral("--answer-to") << answerTo_;
    }
    if (exitAfter_.count() > 0) {
        arguments << QStringLiteral("--exit-after-ms") << QString::number(exitAfter_.count());
    }
    for (const QString& notification : observe_) {
        arguments << QStringLiteral("--observe") << notification;
    }
    return arguments;
}

// Starts the process and waits until it prints a whole line beginning with "ready ", so the fake
// can be called as soon as this returns true. Any other first line, an early end or a timeout
// gives false.
bool FakeApp::start(std::chrono::milliseconds timeout) {
    // The environment is read when the process starts: a TempXdg made since
    // this object was built still applies.
    process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process_.start(executable_, arguments());
    if (!process_.waitForStarted(static_cast<int>(timeout.count()))) {
        return false;
    }
    // One deadline covers all the reads, so output that arrives in small pieces does not extend
    // the wait.
    const QDeadlineTimer deadline(timeout);
    QByteArray output;
    while (!output.contains('\n')) {
        if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return false;  // ended (name taken) or timed out
        }
        output += process_.readAllStandardOutput();
    }
    const QByteArray line = output.left(output.indexOf('\n'));
    if (!line.startsWith("ready ")) {
        return false;
    }
    // Skips the six characters of "ready ", so the line "ready :1.42" leaves :1.42.
    uniqueName_ = QString::fromUtf8(line.mid(6));
    return true;
}

void FakeApp::stop() {
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    stopProcess(process_);
    // The bus daemon notices the closed connection a moment later; until then
    // the name is still taken for whoever wants it next.
    if (!uniqueName_.isEmpty()) {
        waitUntil([this] { return !nameHasOwner(uniqueName_); }, kStopTimeout);
    }
}

// Calls the unique name, so the message reaches this very process even if another one holds the
// well-known name. The object path is still derived from the well-known name. The result is true
// when a normal reply came, and false on an error or a timeout.
bool FakeApp::activateAction(const QString& action, const QVariantList& parameters) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(uniqueName_, plat::ApplicationService::objectPath(busName_),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
    call << action << parameters << QVariantMap{};
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kBusCallTimeoutMs).type() ==
           QDBusMessage::ReplyMessage;
}

bool FakeApp::post(const QString& notification, const QString& text, const QString& key) {
    // The fake sends the signal before its reply, on the same connection, so the
    // bus daemon routes the signal first.
    return activateAction(QStringLiteral("post"), {notification, text, key});
}

// The fake itself opens the URL, and the bus name given here is its target. The platform data goes
// along as compact JSON text, so it fits into one string parameter.
bool FakeApp::open(const QString& busName, const QString& url, const QVariantMap& platformData) {
    return activateAction(
        QStringLiteral("open"),
        {busName, url,
         QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(platformData)).toJson(QJsonDocument::Compact))});
}

// True means that the fake replied to the request, not that it has ended; waitForExit tells that.
bool FakeApp::openAndExit(const QString& busName, const QString& url, bool fromOwnThread) {
    return activateAction(QStringLiteral("open-and-exit"), {busName, url, fromOwnThread});
}

bool FakeApp::waitForExit(std::chrono::milliseconds timeout) {
    // The state is checked first, because waitForFinished returns false for a process that has
    // already ended.
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(static_cast<int>(timeout.count()));
}

}  // namespace tarvo::test
