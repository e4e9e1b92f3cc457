#include "platform/dbus/WorkspaceOpener.h"

#include "platform/core/DetachedProgram.h"
#include "platform/core/Logger.h"
#include "platform/dbus/SessionBus.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <chrono>

namespace plat::WorkspaceOpener {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kOpenUriInterface = QStringLiteral("org.freedesktop.portal.OpenURI");

// The bus daemon answers at once; a second only bounds a stuck daemon.
constexpr int kNameQueryTimeoutMs = 1000;
// The portal answers OpenURI with a request handle before any chooser is shown, so
// five seconds is a portal that hangs, not a user who is choosing.
constexpr int kPortalCallTimeoutMs = 5000;
// xdg-mime reads a few small files; five seconds is a tool that hangs on a loaded machine.
constexpr int kXdgMimeTimeoutMs = 5000;
// xdg-open ends once the link is handed over, or fails within a second or two when no browser
// takes it, also when it starts the browser itself and that browser ends at once with an error;
// a browser it started that still runs (and holds xdg-open) has the link. Fifteen seconds leaves
// a loaded machine room to start a browser that fails.
constexpr std::chrono::seconds kXdgOpenWatch{15};

Logger logger() { return Logger::forCategory(QStringLiteral("WorkspaceOpener")); }

bool hasControlCharacters(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool isWebLink(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme();
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 &&
        scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    if (url.host().isEmpty()) {
        return false;
    }
    // The product makes no link with a user name or password: such a link carries a
    // credential, or disguises its host ("https://bank.example@elsewhere.example").
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.authority().contains(QLatin1Char('@'))) {
        return false;
    }
    // Decoded, so that percent-encoded line breaks count too: no link of ours has any.
    const QString decodedParts[] = {url.host(QUrl::FullyDecoded), url.path(QUrl::FullyDecoded),
                                    url.query(QUrl::FullyDecoded), url.fragment(QUrl::FullyDecoded)};
    return std::none_of(std::cbegin(decodedParts), std::cend(decodedParts), hasControlCharacters);
}

// Never starts the portal through D-Bus activation: service files are the user's to write.
bool portalIsPresent(const QDBusConnection& bus) {
    QDBusMessage query =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    query << kPortalService;
    const QDBusMessage reply = SessionBus::call(bus, query, kNameQueryTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}

enum class PortalOutcome { opened, failed, notServed };

// Errors that prove the portal never handled the call, so another way may be tried
// without the link opening twice.
bool meansNotServed(QDBusError::ErrorType error) {
    switch (error) {
        case QDBusError::ServiceUnknown:
        case QDBusError::UnknownObject:
        case QDBusError::UnknownInterface:
        case QDBusError::UnknownMethod:
            return true;
        default:
            return false;
    }
}

PortalOutcome openThroughPortal(const QUrl& url, const QDBusConnection& bus) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kOpenUriInterface, QStringLiteral("OpenURI"));
    // No parent window: the portal then places its chooser (if any) on its own.
    call << QString() << url.toString(QUrl::FullyEncoded) << QVariantMap();
    call.setAutoStartService(false);
    const QDBusMessage reply = SessionBus::call(bus, call, kPortalCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return PortalOutcome::opened;
    }
    const QDBusError error(reply);
    if (meansNotServed(error.type())) {
        logger().info(QStringLiteral("the desktop portal does not open links (%1); trying xdg-open").arg(error.name()));
        return PortalOutcome::notServed;
    }
    logger().error(QStringLiteral("the desktop portal did not take a link to %1: %2").arg(url.host(), error.name()));
    return PortalOutcome::failed;
}

QString xdgOpenPath() { return QStandardPaths::findExecutable(QStringLiteral("xdg-open")); }

bool openWithXdgOpen(const QUrl& url, LateFailure lateFailure) {
    const QString program = xdgOpenPath();
    if (program.isEmpty()) {
        logger().error(QStringLiteral("neither the desktop portal nor xdg-open is there to open a link"));
        return false;
    }
    // One argument, no shell; encoded, so that a handler that splits words still gets one.
    const bool started = DetachedProgram::start(
        program, {url.toString(QUrl::FullyEncoded)}, kXdgOpenWatch,
        [host = url.host(), lateFailure = std::move(lateFailure)](const DetachedProgramEnd& end) {
            if (!end.isFailure()) {
                return;
            }
            logger().error(QStringLiteral("xdg-open did not open a link to %1 (%2)").arg(host, end.describe()));
            if (lateFailure) {
                lateFailure();
            }
        });
    if (!started) {
        logger().error(QStringLiteral("xdg-open could not be started for a link to %1").arg(url.host()));
        return false;
    }
    return true;
}

bool openFolderWithXdgOpen(const QString& folder) {
    const QString program = xdgOpenPath();
    if (program.isEmpty()) {
        logger().error(QStringLiteral("xdg-open is not there to show a folder"));
        return false;
    }
    // A file URL rather than the bare path: a path that starts with "-" is never read as an option.
    if (!QProcess::startDetached(program, {QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)})) {
        logger().error(QStringLiteral("xdg-open could not be started to show a folder"));
        return false;
    }
    return true;
}

bool hasRegisteredHandler(const QString& scheme) {
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) {
        return false;
    }
    QProcess query;
    query.setStandardInputFile(QProcess::nullDevice());
    query.setStandardErrorFile(QProcess::nullDevice());
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + scheme.toLower()});
    if (!query.waitForFinished(kXdgMimeTimeoutMs)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           !query.readAllStandardOutput().trimmed().isEmpty();
}

bool hasDisplay() { return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"); }

// xdg-open falls back to $BROWSER, and without it to the distribution's browser choices.
bool hasFallbackBrowser() {
    if (!qEnvironmentVariableIsEmpty("BROWSER")) {
        return true;
    }
    if (hasDisplay() && !QStandardPaths::findExecutable(QStringLiteral("x-www-browser")).isEmpty()) {
        return true;
    }
    return !QStandardPaths::findExecutable(QStringLiteral("www-browser")).isEmpty();
}

}  // namespace

bool canOpen(const QUrl& url) { return canOpen(url, SessionBus::forCallingThread()); }

bool open(const QUrl& url, LateFailure lateFailure) {
    return open(url, SessionBus::forCallingThread(), std::move(lateFailure));
}

bool canOpen(const QUrl& url, const QDBusConnection& bus) {
    if (!isWebLink(url)) {
        return false;
    }
    if (portalIsPresent(bus)) {
        return true;
    }
    if (xdgOpenPath().isEmpty()) {
        return false;
    }
    return hasRegisteredHandler(url.scheme()) || hasFallbackBrowser();
}

bool open(const QUrl& url, const QDBusConnection& bus, LateFailure lateFailure) {
    if (!isWebLink(url)) {
        // The link itself stays out of the log: it may carry a token.
        logger().notice(QStringLiteral("refused to hand a link of scheme \"%1\" to the desktop").arg(url.scheme()));
        return false;
    }
    if (portalIsPresent(bus)) {
        switch (openThroughPortal(url, bus)) {
            case PortalOutcome::opened:
                return true;
            case PortalOutcome::failed:
                return false;
            case PortalOutcome::notServed:
                break;
        }
    }
    return openWithXdgOpen(url, std::move(lateFailure));
}

bool openFolder(const QString& path) {
    const QFileInfo folder(path);
    if (path.isEmpty() || !folder.isAbsolute() || !folder.isDir()) {
        logger().notice(QStringLiteral("refused to show a path that is no folder"));
        return false;
    }
    return openFolderWithXdgOpen(folder.absoluteFilePath());
}

}  // namespace plat::WorkspaceOpener
