#include "platform/dbus/ApplicationService.h"

#include "platform/core/Logger.h"
#include "platform/dbus/ProcessIdentity.h"
#include "platform/dbus/SessionBus.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

namespace plat {

// The object exported as org.freedesktop.Application. It only notes who is
// calling; the service decides what a request means. (QtDBus keeps the call
// being handled on the object that receives it, so this is a plain object
// with exported slots rather than an adaptor.)
class ExportedApplication : public QObject, public QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ExportedApplication(ApplicationService* service) : QObject(service), service_(service) {}

public slots:
    void Open(const QStringList& uris, const QVariantMap& platformData) {
        service_->handleOpen(uris, platformData, message().service());
    }
    void Activate(const QVariantMap& /*platformData*/) { service_->handleActivate(message().service()); }
    void ActivateAction(const QString& action, const QVariantList& parameter, const QVariantMap& /*platformData*/) {
        service_->handleAction(action, parameter, message().service());
    }

private:
    ApplicationService* service_;
};

namespace {

const QString kLogCategory = QStringLiteral("ApplicationService");
const QString kServiceOption = QStringLiteral("--service");

// Besides letters and digits, what a URL may hold as it is: the unreserved
// marks, the delimiters, and the percent sign of an escape already made.
const QByteArray kUrlCharacters = QByteArrayLiteral("-._~:/?#[]@!$&'()*+,;=%");

// The URL text an argument stands for; empty when it is none.
QString urlTextFromArgument(const QString& argument) {
    if (QUrl(argument, QUrl::TolerantMode).scheme().isEmpty()) {
        return QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument)).toString(QUrl::FullyEncoded);
    }
    if (QUrl(argument, QUrl::StrictMode).isValid()) {
        return argument;
    }
    // Typed or pasted by hand: blanks, quotes and other bytes a URL never holds
    // as they are get escaped as an address bar would; nothing else is re-spelt,
    // so escapes already made stay as they are.
    const auto isAsciiLetterOrDigit = [](char byte) {
        return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    };
    QByteArray escaped;
    for (const char byte : argument.toUtf8()) {
        if (isAsciiLetterOrDigit(byte) || kUrlCharacters.contains(byte)) {
            escaped += byte;
        } else {
            escaped += '%' + QByteArray::number(static_cast<uchar>(byte), 16).rightJustified(2, '0').toUpper();
        }
    }
    const QString text = QString::fromLatin1(escaped);
    return QUrl(text, QUrl::StrictMode).isValid() ? text : QString();
}

// Platform data of a request made on behalf of the user who launched us.
QVariantMap userLaunchPlatformData() {
    QVariantMap data{{QStringLiteral("activate"), true}};
    const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty()) {
        data.insert(QStringLiteral("desktop-startup-id"), startupId);
    }
    return data;
}

// A missing flag means a plain open from the desktop, which comes forward.
bool activateFlag(const QVariantMap& platformData) {
    const QVariant flag = platformData.value(QStringLiteral("activate"));
    return flag.typeId() == QMetaType::Bool ? flag.toBool() : true;
}

}  // namespace

LaunchArguments LaunchArguments::parse(const QStringList& arguments) {
    LaunchArguments launch;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == kServiceOption) {
            launch.serviceMode = true;
        } else if (!argument.isEmpty() && !argument.startsWith(QLatin1Char('-'))) {
            const QString url = urlTextFromArgument(argument);
            if (!url.isEmpty()) {
                launch.urls.append(url);
            }
        }
    }
    return launch;
}

QString ApplicationService::objectPath(const QString& busName) {
    QString path = QLatin1Char('/') + busName;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    // Object path elements allow [A-Za-z0-9_] only; bus names also allow '-'.
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

ApplicationService::ApplicationService(QString busName, CodeVerifier verifier, QDBusConnection connection,
                                       QObject* parent)
    : QObject(parent),
      busName_(std::move(busName)),
      verifier_(std::move(verifier)),
      connection_(std::move(connection)) {
    exported_ = new ExportedApplication(this);
    serviceModeGrace_.setSingleShot(true);
    serviceModeGrace_.setInterval(kServiceModeGrace);
    connect(&serviceModeGrace_, &QTimer::timeout, this, &ApplicationService::announceLaunchDefaults);
}

ApplicationService::~ApplicationService() {
    if (started_) {
        connection_.unregisterService(busName_);
        connection_.unregisterObject(objectPath(busName_));
    }
}

bool ApplicationService::start(const LaunchArguments& launch) {
    const Logger log = Logger::forCategory(kLogCategory);
    if (started_) {
        return true;
    }
    if (!connection_.isConnected()) {
        log.error(QStringLiteral("No session bus; %1 cannot be reached").arg(busName_));
        return false;
    }
    // The object goes up before the name, so whoever sees the name owned can call it at once.
    if (!connection_.registerObject(objectPath(busName_), exported_, QDBusConnection::ExportAllSlots)) {
        log.error(QStringLiteral("Cannot export %1").arg(objectPath(busName_)));
        return false;
    }
    if (!connection_.registerService(busName_)) {
        connection_.unregisterObject(objectPath(busName_));
        forwardToPrimary(launch);
        return false;
    }
    started_ = true;

    const bool hasUrls = !launch.urls.isEmpty();
    if (hasUrls) {
        const QStringList urls = launch.urls;
        QMetaObject::invokeMethod(
            this, [this, urls] { emit openRequested(urls, PeerIdentity::unknown(), true); }, Qt::QueuedConnection);
    }
    if (hasUrls || !launch.serviceMode) {
        QMetaObject::invokeMethod(this, &ApplicationService::announceLaunchDefaults, Qt::QueuedConnection);
    } else {
        serviceModeGrace_.start();
    }
    return true;
}

bool ApplicationService::forwardToPrimary(const LaunchArguments& launch) {
    const Logger log = Logger::forCategory(kLogCategory);
    const auto primary = ProcessIdentity::owner(busName_, connection_);
    if (!primary) {
        log.error(QStringLiteral("%1 is taken, but its owner cannot be identified").arg(busName_));
        return false;
    }
    // The command line may carry anything a browser passed on; it only goes to
    // another copy of this program or to one the maker signed.
    const bool isOurCopy = primary->executable == ProcessIdentity::executable(static_cast<uint>(::getpid()));
    if (!isOurCopy && !PeerIdentity::ofSender(primary->uniqueName, verifier_, connection_).trusted) {
        log.error(QStringLiteral("%1 is owned by an unverified program; nothing forwarded").arg(busName_));
        return false;
    }
    // Addressed to the unique name that was checked, so a process that takes
    // the name meanwhile gets nothing.
    const QString method = launch.urls.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open");
    QDBusMessage call = QDBusMessage::createMethodCall(primary->uniqueName, objectPath(busName_),
                                                       QString::fromLatin1(kInterface), method);
    QVariantMap platformData = userLaunchPlatformData();
    if (!launch.urls.isEmpty()) {
        call << launch.urls;
        // Whoever started this copy sent them, not this copy.
        platformData.insert(QLatin1String(kCommandLinePlatformDataKey), true);
    }
    call << platformData;
    call.setAutoStartService(false);
    const QDBusMessage reply =
        SessionBus::call(connection_, call, static_cast<int>(ProcessIdentity::kCallTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        log.error(QStringLiteral("Forwarding to the running %1 failed: %2").arg(busName_, reply.errorName()));
        return false;
    }
    return true;
}

void ApplicationService::handleOpen(const QStringList& uris, const QVariantMap& platformData, const QString& sender) {
    // The sender is identified while its call is being handled: that is when
    // its connection is known to be alive.
    const PeerIdentity identity = requestSender(PeerIdentity::ofSender(sender, verifier_, connection_), platformData);
    QStringList urls;
    for (const QString& uri : uris) {
        if (QUrl(uri, QUrl::StrictMode).isValid()) {
            urls.append(uri);
        }
    }
    const bool activate = activateFlag(platformData);
    // Handled after the reply went out, so a slow handler never makes the
    // caller's call time out.
    QMetaObject::invokeMethod(
        this,
        [this, urls, identity, activate] {
            emit openRequested(urls, identity, activate);
            announceLaunchDefaults();
        },
        Qt::QueuedConnection);
}

PeerIdentity ApplicationService::requestSender(const PeerIdentity& caller, const QVariantMap& platformData) const {
    if (!caller.trusted || !platformData.contains(QLatin1String(kCommandLinePlatformDataKey))) {
        return caller;
    }
    const AppLocation copy{busName_, QString(), caller.executable, QFileInfo(caller.executable).absolutePath()};
    if (verifier_.check(copy, busName_) != CodeVerifier::Status::valid) {
        return caller;
    }
    Logger::forCategory(kLogCategory)
        .debug(QStringLiteral("Another copy of %1 forwarded its command line: no known sender").arg(busName_));
    return PeerIdentity::unknown();
}

void ApplicationService::handleActivate(const QString& sender) {
    const PeerIdentity identity = PeerIdentity::ofSender(sender, verifier_, connection_);
    QMetaObject::invokeMethod(
        this,
        [this, identity] {
            announceLaunchDefaults();
            emit activateRequested(identity);
        },
        Qt::QueuedConnection);
}

void ApplicationService::handleAction(const QString& action, const QVariantList& parameters, const QString& sender) {
    const PeerIdentity identity = PeerIdentity::ofSender(sender, verifier_, connection_);
    QMetaObject::invokeMethod(
        this,
        [this, action, parameters, identity] {
            announceLaunchDefaults();
            emit actionRequested(action, parameters, identity);
        },
        Qt::QueuedConnection);
}

void ApplicationService::announceLaunchDefaults() {
    if (launchDefaultsAnnounced_) {
        return;
    }
    launchDefaultsAnnounced_ = true;
    serviceModeGrace_.stop();
    emit launchDefaultsDue();
}

}  // namespace plat

#include "ApplicationService.moc"
