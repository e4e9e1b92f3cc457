#pragma once

#include "menu/apps/RetryUploadRequest.h"
#include "menu/apps/ScreenLayout.h"
#include "menu/apps/TAppConfigurationItem.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tarvo::menu {

// One sibling capture application, which Tarvo Menu starts captures and
// uploads in, and the URLs it sends it. Two records are the same application
// when their schemes are equal.
struct TApp {
    QString title;  // localisation key of the action name
    QUrl scheme;    // e.g. "tarvo-video://"; its scheme part is every URL's scheme
    QString icon;   // image asset name
    bool isPloxa = false;
    std::vector<TAppConfigurationItem> availableCaptureTarget;

    // Build the URL and hand it to a verified copy of the application; a URL
    // that cannot be formed is dropped. Capture and retry requests are sent
    // without waiting (on the outbound thread, in order); an upload request
    // blocks until it is handed over and answers whether it was.
    void openCapture(const std::vector<TAppConfigurationItem>& configuration, std::optional<int> timer) const;
    bool openUpload(const QString& path, const QString& fileName) const;
    void openRetryUpload(const RetryUploadRequest& file) const;

    // None unless all five members are there with their exact types and
    // "scheme" is a URL.
    static std::optional<TApp> fromJson(const nlohmann::json& json);

    friend bool operator==(const TApp& a, const TApp& b) { return a.scheme == b.scheme; }
};

void to_json(nlohmann::json& json, const TApp& app);
// Throws JsonRecordError.
void from_json(const nlohmann::json& json, TApp& app);

// "capture": one item per configuration item, then "display" (the main
// screen's 1-based position, when it is among the screens), then "timer".
std::optional<QUrl> captureURL(const TApp& app, const std::vector<TAppConfigurationItem>& configuration,
                               std::optional<int> timer, const ScreenLayout& screens);
// "upload": "path", "fileName".
std::optional<QUrl> uploadURL(const TApp& app, const QString& path, const QString& fileName);
// "retryupload": "path", the three metadata items (bare names when absent),
// then "shouldDeleteFile=true" only when the file may be deleted.
std::optional<QUrl> retryUploadURL(const TApp& app, const RetryUploadRequest& file);

}  // namespace tarvo::menu
