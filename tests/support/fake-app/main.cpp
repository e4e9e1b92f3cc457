// tarvo-fake-app --name <bus name> --record <file> [--service]
//                [--answer-with <url> --answer-to <bus name>] [--exit-after-ms N]
//
// Owns the bus name, exports org.freedesktop.Application at "/" + name with
// dots as slashes, and appends one JSON line per received call to the record
// file: {"method", "uris", "platform_data"} (ActivateAction adds "action" and
// "parameters"). The first line, {"method": "launch", "arguments": [...]},
// records how it was started. With --answer-with it answers every Open with
// Open([url], {"activate": false}) on the --answer-to name.
//
// Options missing from the command line are read from tarvo-fake-app.json
// beside the executable ({"name", "record", "answerWith", "answerTo",
// "exitAfterMs"}), so a copy that another program starts with nothing but
// --service still knows its part.
//
// Prints "ready <unique name>" on stdout once it owns the name; exits with 3
// when the name is taken.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

struct Options {
    QString name;
    QString record;
    QString answerWith;
    QString answerTo;
    int exitAfterMs = 0;
};

QString objectPathFor(const QString& busName) {
    QString path = QLatin1Char('/') + busName;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

QJsonObject configBesideExecutable() {
    QFile file(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() +
               QStringLiteral("/tarvo-fake-app.json"));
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
    parser.addOptions({name, record, service, answerWith, answerTo, exitAfter});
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
        QDBusMessage call =
            QDBusMessage::createMethodCall(options_.answerTo, objectPathFor(options_.answerTo),
                                           QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        call << QStringList{options_.answerWith} << QVariantMap{{QStringLiteral("activate"), false}};
        call.setAutoStartService(false);
        // Not waited for: the caller of our Open may be the one we answer.
        QDBusConnection::sessionBus().asyncCall(call, 5000);
    }

    Options options_;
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
    if (!bus.registerObject(objectPathFor(options.name), &application, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "tarvo-fake-app: cannot export %s\n", qPrintable(objectPathFor(options.name)));
        return 2;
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
