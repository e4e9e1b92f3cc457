#include "platform/dbus/DesktopSession.h"

#include "platform/core/FileAccess.h"
#include "platform/core/Logger.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include <unistd.h>

namespace plat {
namespace {

const QString kManagerService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");

// X display names are short ("host:display.screen"); anything longer is no display name.
constexpr qsizetype kMaxDisplayNameLength = 255;

// The bus address of a socket file: the value escapes every byte but [-0-9A-Za-z_/.\*] as %XX.
QString busAddressOfSocket(const QString& socketPath) {
    QString address = QStringLiteral("unix:path=");
    for (const char byte : QFile::encodeName(socketPath)) {
        const auto value = static_cast<unsigned char>(byte);
        const bool plain = (value >= '0' && value <= '9') || (value >= 'a' && value <= 'z') ||
                           (value >= 'A' && value <= 'Z') ||
                           std::string_view("-_/.\\*").find(byte) != std::string_view::npos;
        address += plain ? QString(QLatin1Char(byte)) : QStringLiteral("%%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return address;
}

bool isDisplayName(const QString& value) {
    if (value.isEmpty() || value.size() > kMaxDisplayNameLength || !value.contains(QLatin1Char(':'))) {
        return false;
    }
    return std::none_of(value.begin(), value.end(),
                        [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

// The variables the desktop exported to the user manager; none (with the reason) when it cannot
// be asked.
std::optional<QProcessEnvironment> managerEnvironment(const QString& busAddress, std::chrono::milliseconds timeout,
                                                      QString& why) {
    static std::atomic<int> connections{0};
    const QString name = QStringLiteral("tarvo-desktop-session-%1").arg(++connections);
    std::optional<QProcessEnvironment> environment;
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
        if (!bus.isConnected()) {
            why = QStringLiteral("cannot connect to the session bus (%1)").arg(bus.lastError().message());
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(kManagerService, kManagerPath,
                                                               QStringLiteral("org.freedesktop.DBus.Properties"),
                                                               QStringLiteral("Get"));
            call << kManagerInterface << QStringLiteral("Environment");
            const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
            const QVariant value = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
                                       ? qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant()
                                       : QVariant();
            if (value.metaType() != QMetaType::fromType<QStringList>()) {
                why = QStringLiteral("the systemd user manager on the session bus gave no environment (%1)")
                          .arg(reply.errorMessage().isEmpty() ? QStringLiteral("not a list of texts")
                                                              : reply.errorMessage());
            } else {
                environment.emplace();
                for (const QString& assignment : value.toStringList()) {
                    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
                    if (equals > 0) {
                        environment->insert(assignment.left(equals), assignment.mid(equals + 1));
                    }
                }
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return environment;
}

// The first candidate that is a runtime folder of ours alone; the reason for the last refusal
// otherwise.
QString privateRuntimeFolder(const QStringList& candidates, QString& why) {
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty()) {
            continue;
        }
        if (QDir::isAbsolutePath(candidate) && isFolderOfOurs(candidate, FolderPrivacy::privateToUs)) {
            return QDir::cleanPath(candidate);
        }
        why = QStringLiteral("no runtime folder of ours with mode 0700 at %1").arg(candidate);
    }
    return QString();
}

}  // namespace

DesktopSession findDesktopSession(const QProcessEnvironment& environment, const DesktopSessionLookup& lookup) {
    DesktopSession session;
    session.runtimeDirectory = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    session.busAddress = environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    session.display = environment.value(QStringLiteral("DISPLAY"));
    session.xauthority = environment.value(QStringLiteral("XAUTHORITY"));
    if (!session.runtimeDirectory.isEmpty() && session.hasBus() && session.hasDisplay()) {
        return session;
    }

    // A runtime folder the environment names is used too, but only when it is private as well.
    QString why;
    const QString ownFolder = lookup.runtimeRoot + QLatin1Char('/') + QString::number(::geteuid());
    const QString runtime = privateRuntimeFolder({session.runtimeDirectory, ownFolder}, why);
    if (session.runtimeDirectory.isEmpty() && runtime.isEmpty()) {
        session.whyNoRuntimeDirectory = why;
    } else if (session.runtimeDirectory.isEmpty()) {
        session.runtimeDirectory = runtime;
        session.found.append(QStringLiteral("runtime folder %1").arg(runtime));
    }

    if (!session.hasBus()) {
        const QString socket = runtime + QStringLiteral("/bus");
        if (runtime.isEmpty()) {
            session.whyNoBus = why;
        } else if (!isSocketOfOurs(socket)) {
            session.whyNoBus = QStringLiteral("no session bus socket of ours at %1").arg(socket);
        } else {
            session.busAddress = busAddressOfSocket(socket);
            session.found.append(QStringLiteral("session bus %1").arg(session.busAddress));
        }
    }

    if (!session.hasDisplay()) {
        const auto exported =
            session.hasBus() ? managerEnvironment(session.busAddress, lookup.managerTimeout, why) : std::nullopt;
        const QString display = exported ? exported->value(QStringLiteral("DISPLAY")) : QString();
        if (!session.hasBus()) {
            session.whyNoDisplay =
                QStringLiteral("DISPLAY is not set, and without a session bus it cannot be asked for");
        } else if (!exported) {
            session.whyNoDisplay = why;
        } else if (!isDisplayName(display)) {
            session.whyNoDisplay = QStringLiteral("the desktop has given the systemd user manager no DISPLAY");
        } else {
            session.display = display;
            session.found.append(QStringLiteral("DISPLAY=%1 from the systemd user manager").arg(display));
            const QString xauthority = exported->value(QStringLiteral("XAUTHORITY"));
            if (session.xauthority.isEmpty() && QDir::isAbsolutePath(xauthority)) {
                session.xauthority = xauthority;
                session.found.append(QStringLiteral("XAUTHORITY=%1 from the systemd user manager").arg(xauthority));
            }
        }
    }
    return session;
}

DesktopSession adoptDesktopSession(const DesktopSessionLookup& lookup) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const DesktopSession session = findDesktopSession(environment, lookup);
    const std::pair<const char*, const QString*> variables[] = {
        {"XDG_RUNTIME_DIR", &session.runtimeDirectory},
        {"DBUS_SESSION_BUS_ADDRESS", &session.busAddress},
        {"DISPLAY", &session.display},
        {"XAUTHORITY", &session.xauthority},
    };
    for (const auto& [name, value] : variables) {
        if (environment.value(QLatin1String(name)).isEmpty() && !value->isEmpty()) {
            qputenv(name, QFile::encodeName(*value));
        }
    }
    const Logger logger = Logger::forCategory(QStringLiteral("DesktopSession"));
    for (const QString& line : session.found) {
        logger.notice(QStringLiteral("Desktop session: found %1").arg(line));
    }
    for (const QString* why : {&session.whyNoRuntimeDirectory, &session.whyNoBus, &session.whyNoDisplay}) {
        if (!why->isEmpty()) {
            logger.error(QStringLiteral("Desktop session: %1").arg(*why));
        }
    }
    return session;
}

}  // namespace plat
