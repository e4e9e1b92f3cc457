// tarvo-fake-app --name <bus name> --record <file> [--service]
//                [--answer-with <url> --answer-to <bus name>] [--exit-after-ms N]
//                [--observe <notification>]... [--name-after-ms N]
//
// Owns the bus name, exports org.freedesktop.Application at the name's path
// as the product's programs do (ApplicationService::objectPath), and appends
// one JSON line per received call to the record file: {"method", "uris",
// "platform_data"} (ActivateAction adds "action" and "parameters"). The first
// line, {"method": "launch", "arguments": [...]}, records how it was started.
// With --answer-with it answers every Open with Open([url], {"activate":
// false}) on the --answer-to name. With --observe it also records every
// distributed notification of that name, from anyone, in the order it arrives
// among the calls: {"method": "Notification", "notification", "user_info",
// "sender"}. With --name-after-ms it takes its name only that long after it
// started, as a program slow to come up does.
//
// Poked with ActivateAction, it acts from its own connection (the one that
// owns its name):
//   "post" [notification name, text(, key)]
//                                     posts that distributed notification
//                                     with {"text": text}, or {key: text}
//   "open" [bus name, url, platform data as JSON text]
//                                     calls Open([url], platform data) there
//   "open-and-exit" [bus name, url, from its own thread]
//                                     once it answered the poke, calls Open([url], {}) there and
//                                     waits for the answer, as the product's programs report, from
//                                     the main thread or a thread of its own (on that thread's own
//                                     connection), then exits at once
//
// Options missing from the command line are read from
// <executable's folder>.tarvo-fake-app.json, a file beside the folder rather
// than in it so that a signed copy's folder holds only what its manifest lists
// ({"name", "record", "answerWith", "answerTo", "exitAfterMs", "observe",
// "nameAfterMs"}); a copy that another program starts with nothing but
// --service still knows its part.
//
// Prints "ready <unique name>" on stdout once it owns the name; exits with 3
// when the name is taken.

#include "platform/dbus/ApplicationService.h"
#include "platform/dbus/ProcessIdentity.h"
#include "platform/dbus/SessionBus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <thread>

namespace {

struct Options {
    QString name;
    QString record;
    QString answerWith;
    QString answerTo;
    int exitAfterMs = 0;
    QStringList observe;
    int nameAfterMs = 0;
};

QJsonObject configBesideExecutable() {
    QFile file(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() +
               QStringLiteral(".tarvo-fake-app.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

Options readOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Bus name to own."), QStringLiteral("name"));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("File to append calls to."),
                                    QStringLiteral("file"));
    const QCommandLineOption service(QStringLiteral("service"), QStringLiteral("Started as a service."));
    const QCommandLineOption answerWith(QStringLiteral("answer-with"), QStringLiteral("URL to answer each Open with."),
                                        QStringLiteral("url"));
    const QCommandLineOption answerTo(QStringLiteral("answer-to"), QStringLiteral("Bus name to answer to."),
                                      QStringLiteral("name"));
    const QCommandLineOption exitAfter(QStringLiteral("exit-after-ms"), QStringLiteral("Exit after this long."),
                                       QStringLiteral("ms"));
    const QCommandLineOption observe(QStringLiteral("observe"), QStringLiteral("Distributed notification to record."),
                                     QStringLiteral("name"));
    const QCommandLineOption nameAfter(QStringLiteral("name-after-ms"), QStringLiteral("Take the name this late."),
                                       QStringLiteral("ms"));
    parser.addOptions({name, record, service, answerWith, answerTo, exitAfter, observe, nameAfter});
    parser.process(app);

    const QJsonObject config = configBesideExecutable();
    const auto pick = [&](const QCommandLineOption& option, const char* key) {
        return parser.isSet(option) ? parser.value(option) : config.value(QLatin1String(key)).toString();
    };
    Options options;
    options.name = pick(name, "name");
    options.record = pick(record, "record");
    options.answerWith = pick(answerWith, "answerWith");
    options.answerTo = pick(answerTo, "answerTo");
    options.exitAfterMs =
        parser.isSet(exitAfter) ? parser.value(exitAfter).toInt() : config.value(QLatin1String("exitAfterMs")).toInt();
    options.nameAfterMs =
        parser.isSet(nameAfter) ? parser.value(nameAfter).toInt() : config.value(QLatin1String("nameAfterMs")).toInt();
    if (parser.isSet(observe)) {
        options.observe = parser.values(observe);
    } else {
        for (const QJsonValue& notification : config.value(QLatin1String("observe")).toArray()) {
            options.observe.append(notification.toString());
        }
    }
    return options;
}

void appendRecord(const QString& recordFile, const QJsonObject& line) {
    QFile file(recordFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "tarvo-fake-app: cannot write %s\n", qPrintable(recordFile));
        return;
    }
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

class FakeApplication : public QObject, public QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit FakeApplication(Options options) : options_(std::move(options)) {}

public slots:
    void Open(const QStringList& uris, const QVariantMap& platformData) {
        record(QStringLiteral("Open"), uris, platformData);
        answer();
    }
    void Activate(const QVariantMap& platformData) { record(QStringLiteral("Activate"), {}, platformData); }
    void ActivateAction(const QString& action, const QVariantList& parameters, const QVariantMap& platformData) {
        QJsonObject line = callRecord(QStringLiteral("ActivateAction"), {}, platformData);
        line.insert(QStringLiteral("action"), action);
        line.insert(QStringLiteral("parameters"), QJsonArray::fromVariantList(parameters));
        appendRecord(options_.record, line);
        if (action == QLatin1String("post") && (parameters.size() == 2 || parameters.size() == 3)) {
            post(parameters[0].toString(), parameters[1].toString(),
                 parameters.size() == 3 ? parameters[2].toString() : QStringLiteral("text"));
        } else if (action == QLatin1String("open-and-exit") && parameters.size() == 3) {
            const QString busName = parameters[0].toString();
            const QString url = parameters[1].toString();
            const bool fromOwnThread = parameters[2].toBool();
            // After the reply to the poke: its sender is waiting for that.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [busName, url, fromOwnThread] {
                    const auto send = [&] { openAndWait(busName, url); };
                    if (fromOwnThread) {
                        std::thread(send).join();
                    } else {
                        send();
                    }
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        } else if (action == QLatin1String("open") && parameters.size() == 3) {
            open(parameters[0].toString(), parameters[1].toString(),
                 QJsonDocument::fromJson(parameters[2].toString().toUtf8()).object().toVariantMap());
        }
    }

private:
    QJsonObject callRecord(const QString& method, const QStringList& uris, const QVariantMap& platformData) const {
        return {{QStringLiteral("method"), method},
                {QStringLiteral("uris"), QJsonArray::fromStringList(uris)},
                {QStringLiteral("platform_data"), QJsonObject::fromVariantMap(platformData)},
                {QStringLiteral("sender"), message().service()}};
    }

    void record(const QString& method, const QStringList& uris, const QVariantMap& platformData) const {
        appendRecord(options_.record, callRecord(method, uris, platformData));
    }

    void answer() const {
        if (options_.answerWith.isEmpty() || options_.answerTo.isEmpty()) {
            return;
        }
        open(options_.answerTo, options_.answerWith, {{QStringLiteral("activate"), false}});
    }

    static void open(const QString& busName, const QString& url, const QVariantMap& platformData) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(busName, plat::ApplicationService::objectPath(busName),
                                           QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        call << QStringList{url} << platformData;
        call.setAutoStartService(false);
        // Not waited for: whoever poked us may be the one we call, and is waiting for our reply.
        QDBusConnection::sessionBus().asyncCall(call, static_cast<int>(plat::ProcessIdentity::kCallTimeout.count()));
    }

    static void openAndWait(const QString& busName, const QString& url) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(busName, plat::ApplicationService::objectPath(busName),
                                           QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        call << QStringList{url} << QVariantMap{};
        call.setAutoStartService(false);
        plat::SessionBus::call(plat::SessionBus::forCallingThread(), call,
                               static_cast<int>(plat::ProcessIdentity::kCallTimeout.count()));
    }

    // The signal exactly as the product's notification centre posts it.
    static void post(const QString& name, const QString& text, const QString& key) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/tarvo/DistributedNotifications"),
                                                         QStringLiteral("com.tarvo.DistributedNotifications"), name);
        signal << QVariantMap{{key, text}};
        QDBusConnection::sessionBus().send(signal);
    }

    Options options_;
};

// Records the distributed notifications it is connected to, beside the calls.
class NotificationRecorder : public QObject {
    Q_OBJECT
public:
    explicit NotificationRecorder(QString recordFile) : recordFile_(std::move(recordFile)) {}

public slots:
    void record(const QDBusMessage& message) const {
        const QVariantMap userInfo = qdbus_cast<QVariantMap>(message.arguments().value(0));
        appendRecord(recordFile_, {{QStringLiteral("method"), QStringLiteral("Notification")},
                                   {QStringLiteral("notification"), message.member()},
                                   {QStringLiteral("user_info"), QJsonObject::fromVariantMap(userInfo)},
                                   {QStringLiteral("sender"), message.service()}});
    }

private:
    QString recordFile_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = readOptions(app);
    if (options.name.isEmpty() || options.record.isEmpty()) {
        std::fprintf(stderr, "tarvo-fake-app: --name and --record are required\n");
        return 2;
    }
    appendRecord(options.record, {{QStringLiteral("method"), QStringLiteral("launch")},
                                  {QStringLiteral("arguments"), QJsonArray::fromStringList(app.arguments().mid(1))}});

    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeApplication application(options);
    const QString objectPath = plat::ApplicationService::objectPath(options.name);
    NotificationRecorder notifications(options.record);
    for (const QString& notification : options.observe) {
        bus.connect(QString(), QStringLiteral("/com/tarvo/DistributedNotifications"),
                    QStringLiteral("com.tarvo.DistributedNotifications"), notification, &notifications,
                    SLOT(record(QDBusMessage)));
    }
    if (!bus.registerObject(objectPath, &application, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "tarvo-fake-app: cannot export %s\n", qPrintable(objectPath));
        return 2;
    }
    if (options.nameAfterMs > 0) {
        QThread::msleep(static_cast<unsigned long>(options.nameAfterMs));
    }
    if (!bus.registerService(options.name)) {
        std::fprintf(stderr, "tarvo-fake-app: %s is taken\n", qPrintable(options.name));
        return 3;
    }
    std::printf("ready %s\n", qPrintable(bus.baseService()));
    std::fflush(stdout);
    if (options.exitAfterMs > 0) {
        QTimer::singleShot(options.exitAfterMs, &app, &QCoreApplication::quit);
    }
    return app.exec();
}

#include "main.moc"
