// tarvo-mcp-fake-menu <requestId> <file> <url>
//
// Plays Tarvo Menu for the MCP client test: owns Tarvo Menu's bus name, posts
// "tarvoMenuDidDetectUploadedImage" with the three texts, waits until the bus
// daemon has routed the signal, and exits (0 on success, 2 when the name is taken).

#include "platform/dbus/DistributedNotifications.h"
#include "shared/BuildText.h"
#include "shared/UploadNotifications.h"
#include "tarvo/BuildInfo.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: tarvo-mcp-fake-menu <requestId> <file> <url>\n");
        return 1;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(tarvo::build::text(tarvo::build::release::kMenuBundleId))) {
        return 2;
    }
    namespace key = tarvo::notification::key;
    plat::NotificationUserInfo info;
    info.setText(key::requestId, arguments[1]);
    info.setText(key::file, arguments[2]);
    info.setText(key::url, arguments[3]);
    plat::DistributedNotificationCenter(bus).post(tarvo::notification::menuDidDetectUploadedImage, info);
    // The daemon answers this call only after it has routed the signal sent before it.
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    return bus.call(ping, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage ? 0 : 3;
}
