#pragma once

#include <QDBusConnection>
#include <QUrl>

namespace plat {

// The desktop's default handler for web links. Only http and https links are
// ever handed over: through the desktop portal (org.freedesktop.portal.OpenURI)
// when it is on the bus, else xdg-open started with an argument vector.
namespace WorkspaceOpener {

// Whether a handler is there for the link (http/https only).
bool canOpen(const QUrl& url);
// Hands the link over; false for any other scheme or when nothing took it.
bool open(const QUrl& url);

// The same, looking for the portal on the given bus rather than the session bus
// (tests run their own bus).
bool canOpen(const QUrl& url, const QDBusConnection& bus);
bool open(const QUrl& url, const QDBusConnection& bus);

}  // namespace WorkspaceOpener
}  // namespace plat
