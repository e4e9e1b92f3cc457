// tarvo-mcp-fake-menu <requestId> <file> <url>
//
// Plays Tarvo Menu for the MCP client test: owns Tarvo Menu's bus name, posts
// "tarvoMenuDidDetectUploadedImage" with the three texts, waits until the bus
// daemon has routed the signal, prints "posted", and stays until its standard
// input closes: the server hears only a Tarvo Menu whose signature it checked,
// and checks it while it runs. Exits 0 on success, 2 when the name is taken.
// The test runs a signed copy of it.

#include "platform/dbus/DistributedNotifications.h"
#include "shared/BuildText.h"
#include "shared/ProgramContracts.h"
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
    constexpr int kPingTimeoutMs = 5000;  // the daemon answers at once; this bounds a hung test
    if (bus.call(ping, QDBus::Block, kPingTimeoutMs).type() != QDBusMessage::ReplyMessage) {
        return 3;
    }
    std::puts("posted");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
