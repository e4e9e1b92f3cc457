/*
 * Carries out what can be done with one finished upload and fills a menu with those actions. The
 * actions are const methods of a self-contained item and reach the clipboard, browser and
 * analytics through the callbacks passed in. Draw and trim links come from `campaignPageLink`,
 * snippets from `embedTexts`. Copying the picture may finish after its call returns: it reads on a
 * pool thread, then goes back to the application object's thread to copy and confirm.
 */
#include "menu/ui/RecentMenuItem.h"

#include "menu/shell/Analytics.h"
#include "menu/shell/AnalyticsEvents.h"
#include "menu/uploads/EmbedTextBuilder.h"
#include "menu/uploads/PasteboardHelper.h"
#include "menu/uploads/ReportedMedia.h"
#include "platform/core/Localization.h"
#include "shared/TarvoAppDestination.h"

#include <QCoreApplication>
#include <QMenu>
#include <QThreadPool>
#include <QUrlQuery>

namespace tarvo::menu {

using plat::L;

// `loadPicture` is set here, so `copyImage` takes its background path and this loader runs on a
// pool thread.
RecentUploadServices RecentUploadServices::standard(Analytics& analytics) {
    return RecentUploadServices{
        PasteboardHelper::copyString,
        PasteboardHelper::copyImage,
        [](const QUrl& url) { return tarvo::openURL(url); },
        [&analytics](const QString& event) { analytics.logEvent(event); },
        [](const QString& path) { return loadReportedImage(path); },
    };
}

QString utmCampaignRaw(UtmCampaign campaign) {
    return campaign == UtmCampaign::recentList ? QStringLiteral("recent_list") : QStringLiteral("notification");
}

// The path `/abc/` with the segment `draw` becomes `/abc/draw`, and a bare `/` becomes `/draw`. A
// fragment stays, since only path and query are replaced.
QUrl campaignPageLink(const QUrl& url, const QString& segment, UtmCampaign campaign) {
    if (!url.isValid()) {
        return {};
    }
    QUrl link = url;
    // The path as encoded: an encoded "/" inside a segment stays one segment's character.
    QString path = link.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    // Both parts are already percent-encoded; the default decoded mode would encode them again
    // (`%2F` to `%252F`).
    link.setPath(path + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment)), QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("utm_source"), QStringLiteral("tarvo_macos"));
    query.addQueryItem(QStringLiteral("utm_campaign"), utmCampaignRaw(campaign));
    link.setQuery(query);
    return link.isValid() ? link : QUrl();
}

namespace {

// The width is in device-independent pixels: a picture 800 pixels wide at a ratio of 2 gives 400.
// It is measured on the picture the item holds, without reading the file.
EmbedTextBuilder embedTexts(const RecentMenuItem& item) {
    return EmbedTextBuilder(item.urlString, item.image.deviceIndependentSize().width(), item.file.isVideo(),
                            item.file.filePath);
}

void toast(const RecentMenuItem& item, const QString& key) {
    if (item.showToast) {
        item.showToast(L(key));
    }
}

}  // namespace

// `copyString` and `logEvent` are called unchecked and must be set, as an empty `std::function`
// throws; `showToast` may be empty.
void RecentMenuItem::copyLink(const RecentUploadServices& services) const {
    services.copyString(urlString);
    services.logEvent(QString(analytics_event::copyRecentImageUrl));
    toast(*this, QStringLiteral("link-copied"));
}

QString RecentMenuItem::picturePath() const { return file.thumbnailPath.value_or(file.filePath); }

void RecentMenuItem::copyImage(const RecentUploadServices& services) const {
    // Holds its own copies of the callbacks, because it can run after this method has returned and
    // the item is gone.
    const auto copy = [services, showToast = showToast](const QImage& picture) {
        services.copyImage(picture);
        services.logEvent(QString(analytics_event::copyRecentImage));
        if (showToast) {
            showToast(L(QStringLiteral("image-copied")));
        }
    };
    if (!services.loadPicture) {
        copy(image);
        return;
    }
    QThreadPool::globalInstance()->start([load = services.loadPicture, path = picturePath(), shown = image, copy] {
        QImage whole = load(path);
        if (whole.isNull()) {
            whole = shown;
        }
        // The clipboard and the toast belong to the application object's thread, so the result is
        // queued there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [copy, whole] { copy(whole); }, Qt::QueuedConnection);
    });
}

void RecentMenuItem::copyHTMLEmbed(const RecentUploadServices& services) const {
    services.copyString(embedTexts(*this).htmlEmbedText());
    toast(*this, QStringLiteral("embed-in-html-copied"));
}

void RecentMenuItem::copyMarkdownEmbed(const RecentUploadServices& services) const {
    services.copyString(embedTexts(*this).markdownEmbedText());
    toast(*this, QStringLiteral("embed-in-markdown-copied"));
}

void RecentMenuItem::openInBrowser(const RecentUploadServices& services) const {
    services.openURL(url);
    services.logEvent(QString(analytics_event::openRecentImage));
}

void RecentMenuItem::openDrawPage(const RecentUploadServices& services) const {
    // An invalid page link comes back as an empty URL, and then nothing is opened.
    if (const QUrl link = campaignPageLink(url, QStringLiteral("draw"), campaign); link.isValid()) {
        services.openURL(link);
    }
}

void RecentMenuItem::openTrimPage(const RecentUploadServices& services) const {
    if (const QUrl link = campaignPageLink(url, QStringLiteral("trim"), campaign); link.isValid()) {
        services.openURL(link);
    }
    services.logEvent(QString(analytics_event::trimRecentVideo));
}

void populateRecentMenu(QMenu& menu, const RecentMenuItem& item, const RecentUploadServices& services) {
    const auto add = [&](const QString& key, void (RecentMenuItem::*action)(const RecentUploadServices&) const) {
        QAction* entry = menu.addAction(L(key));
        entry->setObjectName(key);
        // The item and services are copied because the entry is triggered after this function has
        // returned; later changes to the tile do not reach a menu already filled. With `menu` as
        // context, the connection ends with it.
        QObject::connect(entry, &QAction::triggered, &menu, [item, services, action] { (item.*action)(services); });
    };
    add(QStringLiteral("copy-url"), &RecentMenuItem::copyLink);
    if (!item.file.isVideo()) {
        add(QStringLiteral("copy-image"), &RecentMenuItem::copyImage);
    }
    add(QStringLiteral("embed-in-html"), &RecentMenuItem::copyHTMLEmbed);
    add(QStringLiteral("embed-in-markdown"), &RecentMenuItem::copyMarkdownEmbed);
    menu.addSeparator();
    add(QStringLiteral("open-in-browser"), &RecentMenuItem::openInBrowser);
    if (item.file.isVideo()) {
        add(QStringLiteral("open-trim-view"), &RecentMenuItem::openTrimPage);
    } else {
        add(QStringLiteral("open-draw-view"), &RecentMenuItem::openDrawPage);
    }
    menu.addSeparator();
    // Not built by `add`, which takes methods that receive the services; `remove` is a callback of
    // the item and may be empty.
    QAction* remove = menu.addAction(L(QStringLiteral("remove-from-recent-uploads")));
    remove->setObjectName(QStringLiteral("remove-from-recent-uploads"));
    QObject::connect(remove, &QAction::triggered, &menu, [item] {
        if (item.remove) {
            item.remove();
        }
    });
}

}  // namespace tarvo::menu
