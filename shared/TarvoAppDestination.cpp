/*
 * Routes URLs to the program that should open them. A URL whose scheme is in the table goes to the
 * first installed app that passes the signature check; other URLs go to the desktop's opener, and
 * a web link that fails there is passed to the registered handler. openURL does this on the
 * calling thread, while openURLInBackground runs the same call on one serial queue, shared by the
 * process and ended with the application object. appendingQueryItems stands apart and extends a
 * URL's query.
 */
#include "shared/TarvoAppDestination.h"

#include "platform/apps/CodeVerifier.h"
#include "platform/apps/InstalledApps.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/dbus/AppMessenger.h"
#include "platform/dbus/AppRegistry.h"
#include "platform/dbus/WorkspaceOpener.h"
#include "shared/ProgramIdentity.h"
#include "shared/UrlQuery.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace tarvo {
namespace AppDestination {
namespace {

struct SchemeEntry {
    QLatin1StringView scheme;
    TarvoAppDestination destination;
};

// Several schemes may share a destination: "tarvo-gif" and "tarvo-video" both give tarvoVideo.
// Entries must be lower case, because initWithScheme lowers its input before it compares.
constexpr std::array kSchemes{
    SchemeEntry{QLatin1StringView("tarvo"), TarvoAppDestination::tarvo},
    SchemeEntry{QLatin1StringView("tarvo-ploxa"), TarvoAppDestination::tarvoPloxa},
    SchemeEntry{QLatin1StringView("tarvo-gif"), TarvoAppDestination::tarvoVideo},
    SchemeEntry{QLatin1StringView("tarvo-video"), TarvoAppDestination::tarvoVideo},
    SchemeEntry{QLatin1StringView("tarvo-gif-ploxa"), TarvoAppDestination::tarvoVideoPloxa},
    SchemeEntry{QLatin1StringView("tarvo-video-ploxa"), TarvoAppDestination::tarvoVideoPloxa},
    SchemeEntry{QLatin1StringView("tarvo-menu"), TarvoAppDestination::menu},
};

const plat::Logger& log() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("TarvoAppDestination"));
    return logger;
}

}  // namespace

std::optional<TarvoAppDestination> initWithScheme(const QString& scheme) {
    const QString lowered = scheme.toLower();
    const auto it = std::find_if(kSchemes.begin(), kSchemes.end(),
                                 [&](const SchemeEntry& entry) { return entry.scheme == lowered; });
    return it == kSchemes.end() ? std::nullopt : std::optional(it->destination);
}

QString bundleIdentifier(TarvoAppDestination destination) {
    switch (destination) {
        case TarvoAppDestination::tarvo:
            return QStringLiteral("com.tarvo.mac");
        case TarvoAppDestination::tarvoPloxa:
            return QStringLiteral("com.tarvo.mac.ploxa");
        case TarvoAppDestination::tarvoVideo:
            return QStringLiteral("com.tarvo.gif");
        case TarvoAppDestination::tarvoVideoPloxa:
            return QStringLiteral("com.tarvo.gif.ploxa");
        case TarvoAppDestination::menu:
            return QStringLiteral("com.tarvo.menu");
    }
    // Reaching this line is undefined behaviour, so a new destination needs its own case above.
    Q_UNREACHABLE();
}

// The order is the preference, since firstVerifiedAppURL stops at the first match. For the menu, a
// development build tries "com.tarvo.menu.dev" and then "com.tarvo.menu"; a release build tries
// the second alone.
std::vector<QString> candidateBundleIdentifiers(TarvoAppDestination destination, bool isDevelopmentBuild) {
    const QString identifier = bundleIdentifier(destination);
    if (isDevelopmentBuild) {
        return {identifier + QStringLiteral(".dev"), identifier};
    }
    return {identifier};
}

// Depends on the identifier named at startup: false before initializeProgramIdentity has run, and
// in a program that has none.
bool isDevBuild() {
    const auto own = ownBundleIdentifier();
    return own && own->endsWith(QLatin1String(".dev"));
}

std::vector<plat::AppLocation> appURLs(const QString& bundleIdentifier) { return plat::appURLs(bundleIdentifier); }

bool isSignedByMaker(const plat::AppLocation& app, const QString& bundleIdentifier) {
    return plat::CodeVerifier().isSignedByMaker(app, bundleIdentifier);
}

std::optional<QString> readVersion(const plat::AppLocation& app) { return plat::InstalledApps::readVersion(app); }

bool openWithApp(const QUrl& url, const plat::AppLocation& app, bool activate) {
    return plat::openWithApp(url, app, activate);
}

// Asks for presence and checks no signature, so it can answer true where openInVerifiedApp finds
// no app to use.
bool isInstalled(TarvoAppDestination destination, bool isDevelopmentBuild) {
    const auto candidates = candidateBundleIdentifiers(destination, isDevelopmentBuild);
    return std::any_of(candidates.begin(), candidates.end(),
                       [](const QString& identifier) { return !appURLs(identifier).empty(); });
}

std::optional<plat::AppLocation> firstVerifiedAppURL(TarvoAppDestination destination, bool isDevelopmentBuild,
                                                     const Lookup& lookup, const Verify& verify) {
    // Every location of one identifier is tried before the next identifier. Each app is checked
    // against the identifier it was looked up by, so an app found under one candidate cannot pass
    // as another.
    for (const QString& identifier : candidateBundleIdentifiers(destination, isDevelopmentBuild)) {
        for (const plat::AppLocation& app : lookup(identifier)) {
            if (verify(app, identifier)) {
                return app;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> installedVersion(TarvoAppDestination destination, bool isDevelopmentBuild) {
    const auto app = firstVerifiedAppURL(destination, isDevelopmentBuild);
    return app ? readVersion(*app) : std::nullopt;
}

// The error is logged when no app passes the check; a failed hand-over to a verified app is told
// by the answer alone.
bool openInVerifiedApp(const QUrl& url, bool activate, bool isDevelopmentBuild, TarvoAppDestination destination) {
    if (const auto app = firstVerifiedAppURL(destination, isDevelopmentBuild)) {
        return AppDestination::openWithApp(url, *app, activate);
    }
    log().error(QStringLiteral("No app signed by Tarvo for %1").arg(bundleIdentifier(destination)));
    return false;
}

}  // namespace AppDestination

namespace {

// The thread that URLs opened in the background go out on, made for the first of them and kept
// until the application object goes.
struct OutboundQueue {
    std::mutex mutex;
    std::unique_ptr<plat::SerialQueue> queue;
};

OutboundQueue& outbound() {
    static OutboundQueue state;
    return state;
}

// Queues the work on the outbound thread; false without an application object. The queue is
// drained and joined when the application object is destroyed: after the application's own
// thread pool, while the bus connection and the logger the work uses are still there.
bool enqueueOutbound(std::function<void()> work) {
    OutboundQueue& state = outbound();
    const std::lock_guard lock(state.mutex);
    if (!state.queue) {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) {
            return false;
        }
        state.queue = std::make_unique<plat::SerialQueue>(QStringLiteral("com.tarvo.open-url"));
        QObject::connect(application, &QObject::destroyed, [] {
            // Declared outside the inner block so that it outlives the lock. Joining under the
            // lock would deadlock if queued work came back to enqueueOutbound, which takes the
            // same mutex.
            std::unique_ptr<plat::SerialQueue> ending;
            {
                const std::lock_guard endLock(outbound().mutex);
                ending = std::move(outbound().queue);
            }
            // Destroyed here, outside the lock: it opens what is still queued, then joins.
        });
    }
    // Still under the lock, so the queue cannot be moved out and destroyed between the check above
    // and this call.
    state.queue->async(std::move(work));
    return true;
}

std::function<void(const QUrl&)>& unopenedLinkHandler() {
    static std::function<void(const QUrl&)> handler;
    return handler;
}

bool isWebScheme(const QUrl& url) {
    return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Replaces the handler set before; an empty function turns the telling off. The handler may run on
// the outbound thread, when the link was opened through openURLInBackground.
void setUnopenedLinkHandler(std::function<void(const QUrl& url)> handler) {
    unopenedLinkHandler() = std::move(handler);
}

bool openURL(const QUrl& url) {
    // A scheme from the table never falls through to the desktop's opener: with no verified app
    // the answer is false, and the handler is not called.
    if (const auto destination = AppDestination::initWithScheme(url.scheme())) {
        return AppDestination::openInVerifiedApp(url, /*activate=*/true, AppDestination::isDevBuild(), *destination);
    }
    const bool canOpen = canOpenURL(url);
    // A web link the user asked for and nothing took is not dropped in silence, also when the
    // opener only finds out after it started (no browser there, a browser that failed at once);
    // the answer stays whether a handler was there, as callers have always read it.
    const std::function<void(const QUrl&)> tellUser = isWebScheme(url) ? unopenedLinkHandler() : nullptr;
    // The callback holds its own copies of the handler and the URL, because it may run after this
    // function has returned.
    const bool handedOver = canOpen && plat::WorkspaceOpener::open(url, [tellUser, url] {
                                if (tellUser) tellUser(url);
                            });
    if (!handedOver && tellUser) {
        tellUser(url);
    }
    return canOpen;
}

std::shared_future<bool> openURLInBackground(const QUrl& url) {
    // std::function needs a copyable callable and a packaged_task can only be moved, so the task
    // is shared. The pointer also keeps it alive until the queue runs it and leaves it at hand for
    // the fallback below.
    auto open = std::make_shared<std::packaged_task<bool()>>([url] { return openURL(url); });
    std::shared_future<bool> answer = open->get_future().share();
    // Without an application object the URL is opened on the calling thread, and the answer is
    // ready on return.
    if (!enqueueOutbound([open] { (*open)(); })) {
        (*open)();
    }
    return answer;
}

bool canOpenURL(const QUrl& url) {
    if (const auto destination = AppDestination::initWithScheme(url.scheme())) {
        return AppDestination::isInstalled(*destination, AppDestination::isDevBuild());
    }
    return plat::WorkspaceOpener::canOpen(url);
}

std::optional<QUrl> appendingQueryItems(const QUrl& url, const std::vector<QueryItem>& items) {
    if (!url.isValid()) {
        return std::nullopt;
    }
    // The query is read in its encoded form, so an escaped "&" inside a value is not taken for a
    // separator. New items follow the old ones and replace none: "a=1" extended by "a=2" holds
    // both.
    std::vector<QueryItem> all = url.hasQuery() ? decodeQuery(url.query(QUrl::FullyEncoded)) : std::vector<QueryItem>{};
    all.insert(all.end(), items.begin(), items.end());
    QUrl result = url;
    result.setQuery(encodeQuery(all), QUrl::StrictMode);
    // Strict mode makes the URL invalid if the query holds a character not allowed there, so the
    // caller gets none instead of an altered link.
    if (!result.isValid()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace tarvo
