/*
 * Builds upload reports as URLs and opens them. Each notify operation passes its arguments to the
 * builder of the same report, and the result goes through one local helper that opens it if there
 * is one. The builders start from the same two items, append their own in a fixed order and leave
 * the assembly to makeUrl. No state is kept here, so a report depends on its arguments alone.
 */
#include "shared/MenuNotificationHelper.h"

#include "shared/ProgramContracts.h"
#include "shared/TarvoAppDestination.h"
#include "shared/UrlQuery.h"

#include <vector>

namespace tarvo {
namespace {

namespace item = menu_url::item;
namespace host = menu_url::host;

// Reports from here name a video edition; the still-capture values of app_raw are not used, even
// for still uploads.
QString appValue(bool isPloxa) { return isPloxa ? app_raw::tarvoVideoPloxa : app_raw::tarvoVideo; }

// The two items every report begins with.
std::vector<QueryItem> reportItems(const QString& path, bool isPloxa) {
    return {{item::path, path}, {item::app, appValue(isPloxa)}};
}

// An absent value leaves the item out, while a present but empty string is still added.
void appendIfGiven(std::vector<QueryItem>& items, QLatin1StringView name, const std::optional<QString>& value) {
    if (value) {
        items.push_back({name, *value});
    }
}

// The parameter hides the namespace alias of the same name, so callers choose the host and this
// function cannot reach host:: itself.
std::optional<QUrl> menuURL(QLatin1StringView host, const std::vector<QueryItem>& items) {
    return makeUrl(menu_url::scheme, host, items);
}

// With no URL the answer is false and openURL is not called. Otherwise openURL finds the menu
// destination by the scheme, so the answer is that of openInVerifiedApp.
bool open(const std::optional<QUrl>& url) { return url && openURL(*url); }

}  // namespace

// Full decoding turns "/a%20b.mp4" into "/a b.mp4", the name the file has on disk.
QString MenuNotificationHelper::filePathString(const QUrl& fileUrl) { return fileUrl.path(QUrl::FullyDecoded); }

std::optional<QUrl> MenuNotificationHelper::uploadBeginURL(const QString& path, bool isPloxa,
                                                           const std::optional<QString>& micAudioUrl,
                                                           const std::optional<QString>& systemAudioUrl, bool hasWebcam,
                                                           const std::optional<QString>& sourcePath) {
    std::vector<QueryItem> items = reportItems(path, isPloxa);
    items.push_back({item::shouldDeleteFile, menu_url::trueValue});
    appendIfGiven(items, item::micAudioUrl, micAudioUrl);
    appendIfGiven(items, item::systemAudioUrl, systemAudioUrl);
    // False is told by leaving the item out: the receiver counts any value as set, so
    // "hasWebcam=false" would read as true.
    if (hasWebcam) {
        items.push_back({item::hasWebcam, menu_url::trueValue});
    }
    appendIfGiven(items, item::sourcePath, sourcePath);
    return menuURL(host::uploadBegin, items);
}

std::optional<QUrl> MenuNotificationHelper::stillUploadBeginURL(const QString& path, bool isPloxa) {
    std::vector<QueryItem> items = reportItems(path, isPloxa);
    items.push_back({item::shouldDeleteFile, menu_url::trueValue});
    return menuURL(host::uploadBegin, items);
}

std::optional<QUrl> MenuNotificationHelper::uploadFailedURL(const QString& path, bool isPloxa, const QString& reason,
                                                            const std::optional<QString>& code,
                                                            const QStringList& keptFiles) {
    std::vector<QueryItem> items = reportItems(path, isPloxa);
    items.push_back({item::reason, reason});
    appendIfGiven(items, item::code, code);
    // One item for each file, so a name may contain any separator. The files "a.mp4" and "b.m4a"
    // give two "kept" items in that order, and an empty list adds none.
    for (const QString& file : keptFiles) {
        items.push_back({item::kept, file});
    }
    return menuURL(host::uploadFailed, items);
}

std::optional<QUrl> MenuNotificationHelper::uploadCanceledURL(const QString& path, bool isPloxa) {
    return menuURL(host::uploadCanceled, reportItems(path, isPloxa));
}

std::optional<QUrl> MenuNotificationHelper::uploadedURL(const QString& path, bool isPloxa, const QString& url) {
    std::vector<QueryItem> items = reportItems(path, isPloxa);
    items.push_back({item::url, url});
    return menuURL(host::uploaded, items);
}

bool MenuNotificationHelper::notifyUploadBegin(const QString& path, bool isPloxa,
                                               const std::optional<QString>& micAudioUrl,
                                               const std::optional<QString>& systemAudioUrl, bool hasWebcam,
                                               const std::optional<QString>& sourcePath) {
    return open(uploadBeginURL(path, isPloxa, micAudioUrl, systemAudioUrl, hasWebcam, sourcePath));
}

bool MenuNotificationHelper::notifyStillUploadBegin(const QString& path, bool isPloxa) {
    return open(stillUploadBeginURL(path, isPloxa));
}

bool MenuNotificationHelper::notifyUploadFailed(const QString& path, bool isPloxa, const QString& reason,
                                                const std::optional<QString>& code, const QStringList& keptFiles) {
    return open(uploadFailedURL(path, isPloxa, reason, code, keptFiles));
}

bool MenuNotificationHelper::notifyUploadCanceled(const QString& path, bool isPloxa) {
    return open(uploadCanceledURL(path, isPloxa));
}

bool MenuNotificationHelper::notifyUploaded(const QString& path, bool isPloxa, const QString& url) {
    return open(uploadedURL(path, isPloxa, url));
}

}  // namespace tarvo
