#pragma once

#include "platform/apps/AppLocation.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace tarvo {

struct QueryItem;

// The product's applications that URLs are handed to.
enum class TarvoAppDestination { tarvo, tarvoPloxa, tarvoVideo, tarvoVideoPloxa, menu };

namespace AppDestination {

// The destination of a URL scheme, compared after lower-casing.
std::optional<TarvoAppDestination> initWithScheme(const QString& scheme);
// The release identifier, e.g. "com.tarvo.menu".
QString bundleIdentifier(TarvoAppDestination destination);
// A development build looks for "<id>.dev" before "<id>".
std::vector<QString> candidateBundleIdentifiers(TarvoAppDestination destination, bool isDevelopmentBuild);
// Whether the running program is a development build (its identifier ends in ".dev").
bool isDevBuild();

// Every copy of the program with this identifier, running copies first.
std::vector<plat::AppLocation> appURLs(const QString& bundleIdentifier);
bool isSignedByMaker(const plat::AppLocation& app, const QString& bundleIdentifier);
std::optional<QString> readVersion(const plat::AppLocation& app);
bool openWithApp(const QUrl& url, const plat::AppLocation& app, bool activate);

bool isInstalled(TarvoAppDestination destination, bool isDevelopmentBuild);

using Lookup = std::function<std::vector<plat::AppLocation>(const QString& bundleIdentifier)>;
using Verify = std::function<bool(const plat::AppLocation& app, const QString& bundleIdentifier)>;
// The first copy, over the candidates in order and each one's copies in order,
// that `verify` accepts.
std::optional<plat::AppLocation> firstVerifiedAppURL(TarvoAppDestination destination, bool isDevelopmentBuild,
                                                     const Lookup& lookup = appURLs,
                                                     const Verify& verify = isSignedByMaker);
std::optional<QString> installedVersion(TarvoAppDestination destination, bool isDevelopmentBuild);
// Opens the URL in the first verified copy; that copy decides, even when it fails to open.
bool openInVerifiedApp(const QUrl& url, bool activate, bool isDevelopmentBuild, TarvoAppDestination destination);

}  // namespace AppDestination

// The one road of every outbound URL: the product's schemes go to a verified
// copy of their program, brought to the front; web links go to the desktop's
// default handler. Answers whether the URL was handed over. Blocks while the
// program is started and the bus call answered (seconds when a program is
// slow to come up): not for the main thread, which uses openURLInBackground.
bool openURL(const QUrl& url);
// The same road without waiting: the URL is opened on the program's one
// outbound thread, after every URL handed over this way before it, and the
// call returns at once. The future tells what openURL answered; waiting for it
// blocks until then, which only a thread that may block does. The outbound
// thread goes with the application object, once it has opened what was still
// queued; without an application object the URL is opened at once, on the
// calling thread.
std::shared_future<bool> openURLInBackground(const QUrl& url);
// Who hears of a web link the desktop could not open (no portal, handler or
// browser took it): on the thread that tried, or, when the opener failed after
// it started (within seconds: its watch), on the thread of that watch. The
// programs with windows show it to the user, who can still copy it. None by
// default; a program sets it once at its start, before any URL goes out.
void setUnopenedLinkHandler(std::function<void(const QUrl& url)> handler);
// Whether something is there to take the URL (for the product's schemes: any
// copy, verified or not).
bool canOpenURL(const QUrl& url);
// The URL with the items added after the query items it already has; none
// when the URL cannot be taken apart.
std::optional<QUrl> appendingQueryItems(const QUrl& url, const std::vector<QueryItem>& items);

}  // namespace tarvo
