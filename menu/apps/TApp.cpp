/*
 * Turns capture, upload and retry requests into URLs and hands them over for opening. The TApp
 * methods only pair a URL builder with a way of sending; the builders open nothing and work from
 * their arguments alone, which is why captureURL is given the screens instead of asking for them.
 * A URL that could not be formed reaches the senders as none, and they skip it. The JSON functions
 * store a record and read it back strictly.
 */
#include "menu/apps/TApp.h"

#include "menu/apps/JsonRecord.h"
#include "shared/ProgramContracts.h"
#include "shared/StillCaptureContract.h"
#include "shared/TarvoAppDestination.h"
#include "shared/UrlQuery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarvo::menu {
namespace {

// With screens A, B, C and B as the main one, the distance is 1 and the item's value is "2". A
// main screen missing from the list gives no item, not a position past the end.
std::optional<QueryItem> displayItem(const ScreenLayout& layout) {
    if (layout.mainScreen == nullptr) {
        return std::nullopt;
    }
    const auto found = std::find(layout.screens.begin(), layout.screens.end(), layout.mainScreen);
    if (found == layout.screens.end()) {
        return std::nullopt;
    }
    const auto position = std::distance(layout.screens.begin(), found) + 1;
    return QueryItem{capture_url::item::display, QString::number(position)};
}

std::optional<QUrl> appURL(const TApp& app, QLatin1StringView host, const std::vector<QueryItem>& items) {
    return makeUrl(app.scheme.scheme(), host, items);
}

// False covers both a URL that could not be formed and one that was not opened; the caller cannot
// tell them apart.
bool openIfFormed(const std::optional<QUrl>& url) { return url && openURL(*url); }

// For requests whose answer nobody waits for: the capture application may have to start first,
// which takes from a fraction of a second to several, and the popover or the hot key that asked
// must not freeze meanwhile.
void sendIfFormed(const std::optional<QUrl>& url) {
    if (url) {
        openURLInBackground(*url);
    }
}

}  // namespace

void TApp::openCapture(const std::vector<TAppConfigurationItem>& configuration, std::optional<int> timer) const {
    sendIfFormed(captureURL(*this, configuration, timer, currentScreenLayout()));
}

bool TApp::openUpload(const QString& path, const QString& fileName) const {
    return openIfFormed(uploadURL(*this, path, fileName));
}

void TApp::openRetryUpload(const RetryUploadRequest& file) const { sendIfFormed(retryUploadURL(*this, file)); }

std::optional<TApp> TApp::fromJson(const nlohmann::json& json) { return decodeOrNone<TApp>(json); }

void to_json(nlohmann::json& json, const TApp& app) {
    // FullyEncoded writes the scheme in a form that the strict parse in from_json accepts.
    json = nlohmann::json{{"title", app.title.toStdString()},
                          {"scheme", app.scheme.toString(QUrl::FullyEncoded).toStdString()},
                          {"icon", app.icon.toStdString()},
                          {"isPloxa", app.isPloxa},
                          {"availableCaptureTarget", app.availableCaptureTarget}};
}

void from_json(const nlohmann::json& json, TApp& app) {
    const RecordReader reader(json, "TApp");
    // Decoding fills a local record first, so a throw part way through leaves `app` as it was.
    TApp decoded;
    decoded.title = reader.string("title");
    const QString schemeText = reader.string("scheme");
    // StrictMode makes malformed text invalid, where Qt's default tolerant mode would try to
    // repair it.
    decoded.scheme = QUrl(schemeText, QUrl::StrictMode);
    if (schemeText.isEmpty() || !decoded.scheme.isValid()) {
        reader.fail("member \"scheme\" is not a URL");
    }
    decoded.icon = reader.string("icon");
    decoded.isPloxa = reader.boolean("isPloxa");
    for (const nlohmann::json& target : reader.array("availableCaptureTarget")) {
        // One bad target rejects the whole record; the error then names TAppConfigurationItem, not
        // TApp.
        decoded.availableCaptureTarget.push_back(target.get<TAppConfigurationItem>());
    }
    app = std::move(decoded);
}

// For example, the display target on the second screen with a timer of 5 gives target=display,
// display=2, timer=5, in that order.
std::optional<QUrl> captureURL(const TApp& app, const std::vector<TAppConfigurationItem>& configuration,
                               std::optional<int> timer, const ScreenLayout& screens) {
    std::vector<QueryItem> items;
    for (const TAppConfigurationItem& target : configuration) {
        items.push_back({target.paramKey, target.paramValue});
    }
    if (auto display = displayItem(screens)) {
        items.push_back(std::move(*display));
    }
    // Tests for presence, not for zero: a timer of 0 is still sent, and only an absent one is left
    // out.
    if (timer) {
        items.push_back({capture_url::item::timer, QString::number(*timer)});
    }
    return appURL(app, capture_url::host, items);
}

std::optional<QUrl> uploadURL(const TApp& app, const QString& path, const QString& fileName) {
    namespace item = still_capture::item;
    return appURL(app, still_capture::host::upload, {{item::path, path}, {item::fileName, fileName}});
}

std::optional<QUrl> retryUploadURL(const TApp& app, const RetryUploadRequest& file) {
    namespace item = still_capture::item;
    std::vector<QueryItem> items{{item::path, file.filePath},
                                 {item::metaAppName, file.metaAppName},
                                 {item::metaWindowTitle, file.metaWindowTitle},
                                 {item::metaWindowUrl, file.metaWindowUrl}};
    if (file.shouldDeleteFile) {
        items.push_back({item::shouldDeleteFile, still_capture::trueValue});
    }
    return appURL(app, still_capture::host::retryUpload, items);
}

}  // namespace tarvo::menu
