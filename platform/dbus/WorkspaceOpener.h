#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

namespace plat {

// The desktop's default handler for web links. Only http and https links are
// ever handed over: through the desktop portal (org.freedesktop.portal.OpenURI)
// when it is on the bus, else xdg-open started with an argument vector. And the
// file manager, for a folder of ours.
namespace WorkspaceOpener {

// Called, on a thread of its own, when xdg-open was started but failed within its watch (it found
// no browser, or the browser ended at once with an error): the link did not open after all.
using LateFailure = std::function<void()>;

// Whether a handler is there for the link (http/https only).
bool canOpen(const QUrl& url);
// Hands the link over; false for any other scheme or when nothing took it.
bool open(const QUrl& url, LateFailure lateFailure = {});

// The same, looking for the portal on the given bus rather than the session bus
// (tests run their own bus).
bool canOpen(const QUrl& url, const QDBusConnection& bus);
bool open(const QUrl& url, const QDBusConnection& bus, LateFailure lateFailure = {});

// Shows a local folder in the desktop's file manager (xdg-open with the folder's file URL, the
// handler of folders the user chose). False when the path is no folder or nothing was started.
bool openFolder(const QString& path);

}  // namespace WorkspaceOpener
}  // namespace plat
