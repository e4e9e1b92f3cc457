#pragma once

#include <nlohmann/json.hpp>

#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

// The sibling capture applications Tarvo Menu starts captures and uploads
// in, and the URLs it sends them.
namespace tarvo::menu {

// A stored record that does not have the exact form: a member missing, of
// another type, or with a value no case or URL has.
class JsonRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One capture target of an application. `title` is also the analytics
// "mode" value, so it must stay exactly as it is.
struct TAppConfigurationItem {
    QString title;
    QString paramKey;
    QString paramValue;
    QString symbol;
    QString tooltip;

    // `paramKey` followed by `paramValue`, e.g. "targetdisplay".
    QString id() const { return paramKey + paramValue; }

    static const TAppConfigurationItem& display();
    static const TAppConfigurationItem& window();
    static const TAppConfigurationItem& crop();
    static const TAppConfigurationItem& studio();
    // Offered by no application; the built-in shortcut actions send it.
    static const TAppConfigurationItem& activeWindow();

    // None unless all five members are there, each a string.
    static std::optional<TAppConfigurationItem> fromJson(const nlohmann::json& json);

    friend bool operator==(const TAppConfigurationItem&, const TAppConfigurationItem&) = default;
};

void to_json(nlohmann::json& json, const TAppConfigurationItem& item);
// Throws JsonRecordError.
void from_json(const nlohmann::json& json, TAppConfigurationItem& item);

// What a retry upload sends about a failed upload: its file, the window
// metadata captured with it and whether the file may be deleted afterwards.
struct RetryUploadRequest {
    QString filePath;
    std::optional<QString> metaAppName;
    std::optional<QString> metaWindowTitle;
    std::optional<QString> metaWindowUrl;
    bool shouldDeleteFile = false;
};

// Every screen, in the platform's order, and the main one among them; a
// screen is known by its identity (a QScreen's address for the real ones).
struct ScreenLayout {
    std::vector<const void*> screens;
    const void* mainScreen = nullptr;
};

// The screens now. The main screen is the one of the window with keyboard
// focus, else the one under the mouse pointer, else the primary screen.
// Empty without a running QGuiApplication.
ScreenLayout currentScreenLayout();

// One sibling capture application. Two records are the same application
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

// Whether a personal (or team) capture application, still or video, is installed.
bool isPersonalAppInstalled();
bool isPloxaAppInstalled();

namespace Constants {

// The four capture applications, stored and sent by raw value.
enum class Apps { tarvo, tarvoVideo, tarvoPloxa, tarvoVideoPloxa };

inline constexpr std::array allApps{Apps::tarvo, Apps::tarvoVideo, Apps::tarvoPloxa, Apps::tarvoVideoPloxa};

QString rawValue(Apps app);
// The case with exactly this raw value (letter case counts).
std::optional<Apps> appsFromRaw(const QString& raw);
TApp appInfo(Apps app);

void to_json(nlohmann::json& json, Apps app);
// Throws JsonRecordError.
void from_json(const nlohmann::json& json, Apps& app);

// The applications' scheme URLs.
const QUrl& tarvoURL();
const QUrl& tarvoPloxaURL();
const QUrl& tarvoVideoURL();
const QUrl& tarvoVideoPloxaURL();

// The localised "help-url" text.
const QUrl& helpURL();
// The service's web pages.
const QUrl& capturesURL();
const QUrl& ploxaCapturesURL();
const QUrl& downloadURL();
const QUrl& signUpURL();
// The root of the service's updates site.
const QUrl& updatesURL();

}  // namespace Constants

}  // namespace tarvo::menu
