/*
 * Describes the sibling capture applications and turns requests into URLs of their schemes. A TApp
 * method passes its input to a builder such as captureURL(), which lists the query items; appURL()
 * puts them under the application's scheme, and the result is opened at once or in the background.
 * Stored records are read through RecordReader, whose JsonRecordError the fromJson() functions
 * turn into an empty optional. The fixed capture targets and URLs are function-local statics, made
 * on first use.
 */
#include "menu/shell/SiblingApps.h"

#include "platform/core/Localization.h"
#include "shared/BuildText.h"
#include "shared/ProgramContracts.h"
#include "shared/StillCaptureContract.h"
#include "shared/TarvoAppDestination.h"
#include "shared/UrlQuery.h"
#include "tarvo/BuildInfo.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <string>
#include <utility>

namespace tarvo::menu {
namespace {

// ---- Strict reading of stored records -------------------------------------

class RecordReader {
public:
    RecordReader(const nlohmann::json& json, std::string record) : json_(json), record_(std::move(record)) {
        // Checked first because find() on an array or a string just returns end(), so member()
        // would report a missing member where the whole record has the wrong shape.
        if (!json_.is_object()) {
            fail("is not a JSON object");
        }
    }

    QString string(const char* key) const {
        const nlohmann::json& value = member(key);
        // Without this check get_ref() would throw the JSON library's own type error, which
        // decodeOrNone() does not catch.
        if (!value.is_string()) {
            fail(std::string("member \"") + key + "\" is not a string");
        }
        return QString::fromStdString(value.get_ref<const std::string&>());
    }

    bool boolean(const char* key) const {
        const nlohmann::json& value = member(key);
        // Strict on purpose of the record form: 0, 1 or the text "true" is refused, not converted.
        if (!value.is_boolean()) {
            fail(std::string("member \"") + key + "\" is not a boolean");
        }
        return value.get<bool>();
    }

    const nlohmann::json& array(const char* key) const {
        const nlohmann::json& value = member(key);
        if (!value.is_array()) {
            fail(std::string("member \"") + key + "\" is not an array");
        }
        return value;
    }

    // The [[noreturn]] lets callers go on after a failed check without an else branch. The message
    // starts with the record's name, as in: TApp: member "icon" is missing.
    [[noreturn]] void fail(const std::string& problem) const { throw JsonRecordError(record_ + ": " + problem); }

private:
    // The reference points into the caller's JSON and is valid only as long as that is. A member
    // set to null counts as present and is refused by the type check of the calling method
    // instead.
    const nlohmann::json& member(const char* key) const {
        const auto found = json_.find(key);
        if (found == json_.end()) {
            fail(std::string("member \"") + key + "\" is missing");
        }
        return *found;
    }

    // Held by reference, so the JSON must outlive the reader; the from_json() functions keep the
    // reader within a single call.
    const nlohmann::json& json_;
    std::string record_;
};

template <typename Record>
std::optional<Record> decodeOrNone(const nlohmann::json& json) {
    // get() makes a default Record and fills it through the matching from_json(). Only
    // JsonRecordError means "not such a record"; other exceptions, such as running out of memory,
    // pass through to the caller.
    try {
        return json.get<Record>();
    } catch (const JsonRecordError&) {
        return std::nullopt;
    }
}

// ---- URLs -------------------------------------------------------------------

std::optional<QueryItem> displayItem(const ScreenLayout& layout) {
    if (layout.mainScreen == nullptr) {
        return std::nullopt;
    }
    const auto found = std::find(layout.screens.begin(), layout.screens.end(), layout.mainScreen);
    if (found == layout.screens.end()) {
        return std::nullopt;
    }
    // Positions count from 1: when the main screen is second in the list, the distance is 1 and
    // the item's value is "2".
    const auto position = std::distance(layout.screens.begin(), found) + 1;
    return QueryItem{capture_url::item::display, QString::number(position)};
}

std::optional<QUrl> appURL(const TApp& app, QLatin1StringView host, const std::vector<QueryItem>& items) {
    return makeUrl(app.scheme.scheme(), host, items);
}

// A URL that could not be formed answers false just like a failed opening, so callers cannot tell
// the two apart.
bool openIfFormed(const std::optional<QUrl>& url) { return url && openURL(*url); }

// For requests whose answer nobody waits for: the capture application may have to start first,
// which takes from a fraction of a second to several, and the popover or the hot key that asked
// must not freeze meanwhile.
void sendIfFormed(const std::optional<QUrl>& url) {
    if (url) {
        openURLInBackground(*url);
    }
}

QScreen* mainScreen() {
    // Qt knows only the focus window of this application. While another program has the keyboard
    // focus this is null, and the mouse pointer decides.
    if (const QWindow* focused = QGuiApplication::focusWindow(); focused && focused->screen()) {
        return focused->screen();
    }
    // Null when the pointer's position lies on no screen, which leaves the primary screen as the
    // last resort.
    if (QScreen* underCursor = QGuiApplication::screenAt(QCursor::pos())) {
        return underCursor;
    }
    return QGuiApplication::primaryScreen();
}

// A page of the service's web host.
QUrl webPage(const QString& path, const QString& query = QString()) {
    QUrl url(build::text(build::service::kWebURL));
    // setPath() replaces whatever path the base address has. The path passed in needs its leading
    // slash, because a URL with a host and a path without one is invalid.
    url.setPath(path);
    // An empty but non-null query would leave a bare "?" at the end of the address.
    if (!query.isEmpty()) {
        url.setQuery(query);
    }
    return url;
}

}  // namespace

// ---- TAppConfigurationItem ----------------------------------------------------

const TAppConfigurationItem& TAppConfigurationItem::display() {
    // Made once, on the first call, and shared by reference afterwards; C++ makes this
    // initialisation safe across threads. The other targets below work the same way.
    static const TAppConfigurationItem item{QStringLiteral("Display"), capture_url::item::target,
                                            capture_url::target::display, QStringLiteral("display"),
                                            QStringLiteral("full-screen")};
    return item;
}

const TAppConfigurationItem& TAppConfigurationItem::window() {
    static const TAppConfigurationItem item{QStringLiteral("Window"), capture_url::item::target,
                                            capture_url::target::window, QStringLiteral("macwindow"),
                                            QStringLiteral("window")};
    return item;
}

const TAppConfigurationItem& TAppConfigurationItem::crop() {
    static const TAppConfigurationItem item{QStringLiteral("Crop"), capture_url::item::target,
                                            capture_url::target::crop, QStringLiteral("crop"), QStringLiteral("area")};
    return item;
}

const TAppConfigurationItem& TAppConfigurationItem::studio() {
    static const TAppConfigurationItem item{
        QStringLiteral("Studio"), capture_url::item::target, capture_url::target::studio,
        QStringLiteral("rectangle.and.pencil.and.ellipsis"), QStringLiteral("studio")};
    return item;
}

const TAppConfigurationItem& TAppConfigurationItem::activeWindow() {
    static const TAppConfigurationItem item{QStringLiteral("Active Window"), capture_url::item::target,
                                            capture_url::target::activeWindow, QString(), QString()};
    return item;
}

std::optional<TAppConfigurationItem> TAppConfigurationItem::fromJson(const nlohmann::json& json) {
    return decodeOrNone<TAppConfigurationItem>(json);
}

void to_json(nlohmann::json& json, const TAppConfigurationItem& item) {
    // The member names must match those from_json() asks for: a renamed one makes every record
    // written here unreadable.
    json = nlohmann::json{{"title", item.title.toStdString()},
                          {"paramKey", item.paramKey.toStdString()},
                          {"paramValue", item.paramValue.toStdString()},
                          {"symbol", item.symbol.toStdString()},
                          {"tooltip", item.tooltip.toStdString()}};
}

void from_json(const nlohmann::json& json, TAppConfigurationItem& item) {
    const RecordReader reader(json, "TAppConfigurationItem");
    // The values go in by position, and all five are strings, so a swapped pair would still
    // compile. Braces evaluate from left to right, so the first bad member is the one reported,
    // and the item is assigned only after all five have been read.
    item = TAppConfigurationItem{reader.string("title"), reader.string("paramKey"), reader.string("paramValue"),
                                 reader.string("symbol"), reader.string("tooltip")};
}

// ---- Screens ------------------------------------------------------------------

ScreenLayout currentScreenLayout() {
    // The cast gives null both when there is no application object and when it is a plain
    // QCoreApplication; the screen and cursor calls below need a QGuiApplication.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return {};
    }
    ScreenLayout layout;
    // The order must be kept, since displayItem() turns a screen's place in this list into the
    // number sent to the application.
    for (const QScreen* screen : QGuiApplication::screens()) {
        layout.screens.push_back(screen);
    }
    layout.mainScreen = mainScreen();
    return layout;
}

// ---- TApp -----------------------------------------------------------------------

void TApp::openCapture(const std::vector<TAppConfigurationItem>& configuration, std::optional<int> timer) const {
    // The screens are read here, before the URL goes to the background, so the display is the one
    // in use at the time of the request, not at its delivery.
    sendIfFormed(captureURL(*this, configuration, timer, currentScreenLayout()));
}

bool TApp::openUpload(const QString& path, const QString& fileName) const {
    return openIfFormed(uploadURL(*this, path, fileName));
}

void TApp::openRetryUpload(const RetryUploadRequest& file) const { sendIfFormed(retryUploadURL(*this, file)); }

std::optional<TApp> TApp::fromJson(const nlohmann::json& json) { return decodeOrNone<TApp>(json); }

void to_json(nlohmann::json& json, const TApp& app) {
    json = nlohmann::json{{"title", app.title.toStdString()},
                          {"scheme", app.scheme.toString(QUrl::FullyEncoded).toStdString()},
                          {"icon", app.icon.toStdString()},
                          {"isPloxa", app.isPloxa},
                          {"availableCaptureTarget", app.availableCaptureTarget}};
}

void from_json(const nlohmann::json& json, TApp& app) {
    const RecordReader reader(json, "TApp");
    // Filled apart from the output, so an error half way leaves the caller's record as it was.
    TApp decoded;
    decoded.title = reader.string("title");
    const QString schemeText = reader.string("scheme");
    // Strict mode refuses malformed text, such as a lone "%", where Qt's default mode would try to
    // repair it.
    decoded.scheme = QUrl(schemeText, QUrl::StrictMode);
    if (schemeText.isEmpty() || !decoded.scheme.isValid()) {
        reader.fail("member \"scheme\" is not a URL");
    }
    decoded.icon = reader.string("icon");
    decoded.isPloxa = reader.boolean("isPloxa");
    // One bad target throws out of the loop and fails the whole application; it is not skipped.
    for (const nlohmann::json& target : reader.array("availableCaptureTarget")) {
        decoded.availableCaptureTarget.push_back(target.get<TAppConfigurationItem>());
    }
    app = std::move(decoded);
}

// ---- URL builders ---------------------------------------------------------------

std::optional<QUrl> captureURL(const TApp& app, const std::vector<TAppConfigurationItem>& configuration,
                               std::optional<int> timer, const ScreenLayout& screens) {
    // For the display target, with the main screen second in the list and a timer of 5, the items
    // are target=display, display=2 and timer=5.
    std::vector<QueryItem> items;
    for (const TAppConfigurationItem& target : configuration) {
        items.push_back({target.paramKey, target.paramValue});
    }
    if (auto display = displayItem(screens)) {
        items.push_back(std::move(*display));
    }
    // Only an empty optional leaves the timer out. A timer of 0 is still sent, and no range is
    // checked.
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
    // The metadata optionals are handed on as they are, so a missing window title stays distinct
    // from an empty one.
    std::vector<QueryItem> items{{item::path, file.filePath},
                                 {item::metaAppName, file.metaAppName},
                                 {item::metaWindowTitle, file.metaWindowTitle},
                                 {item::metaWindowUrl, file.metaWindowUrl}};
    // The flag is never sent as false; leaving the item out stands for keeping the file.
    if (file.shouldDeleteFile) {
        items.push_back({item::shouldDeleteFile, still_capture::trueValue});
    }
    return appURL(app, still_capture::host::retryUpload, items);
}

// Either application is enough, and the video scheme is asked about only when the still one cannot
// be opened.
bool isPersonalAppInstalled() { return canOpenURL(Constants::tarvoURL()) || canOpenURL(Constants::tarvoVideoURL()); }

bool isPloxaAppInstalled() {
    return canOpenURL(Constants::tarvoPloxaURL()) || canOpenURL(Constants::tarvoVideoPloxaURL());
}

// ---- Constants ------------------------------------------------------------------

namespace Constants {

QString rawValue(Apps app) {
    // There is no default case: a new application needs a case here and in appInfo(), since
    // running past either switch is undefined behaviour.
    switch (app) {
        case Apps::tarvo:
            return app_raw::tarvo;
        case Apps::tarvoVideo:
            return app_raw::tarvoVideo;
        case Apps::tarvoPloxa:
            return app_raw::tarvoPloxa;
        case Apps::tarvoVideoPloxa:
            return app_raw::tarvoVideoPloxa;
    }
    Q_UNREACHABLE();
}

std::optional<Apps> appsFromRaw(const QString& raw) {
    // Searches by calling rawValue() on each case, so the two directions cannot disagree. A new
    // application must also be added to allApps, or its raw value will not be decoded.
    const auto found = std::find_if(allApps.begin(), allApps.end(), [&](Apps app) { return rawValue(app) == raw; });
    return found == allApps.end() ? std::nullopt : std::optional(*found);
}

TApp appInfo(Apps app) {
    static const QString takeScreenshot = QStringLiteral("take-screenshot");
    static const QString recordVideo = QStringLiteral("record-video");
    static const QString stillIcon = QStringLiteral("TarvoIcon");
    static const QString videoIcon = QStringLiteral("TarvoVideoIcon");
    // The still and video applications offer the same four targets in this order. The list is
    // built on each call and copied into the result, so a caller may change its own copy freely.
    const std::vector<TAppConfigurationItem> targets{TAppConfigurationItem::display(), TAppConfigurationItem::window(),
                                                     TAppConfigurationItem::crop(), TAppConfigurationItem::studio()};
    switch (app) {
        case Apps::tarvo:
            return TApp{takeScreenshot, tarvoURL(), stillIcon, false, targets};
        case Apps::tarvoVideo:
            return TApp{recordVideo, tarvoVideoURL(), videoIcon, false, targets};
        case Apps::tarvoPloxa:
            return TApp{takeScreenshot, tarvoPloxaURL(), stillIcon, true, targets};
        case Apps::tarvoVideoPloxa:
            return TApp{recordVideo, tarvoVideoPloxaURL(), videoIcon, true, targets};
    }
    Q_UNREACHABLE();
}

// The JSON library finds this function and from_json() by argument-dependent lookup, so both must
// stay in the namespace of Apps. Without them it would store the enum as its integer, which
// changes when the cases are reordered.
void to_json(nlohmann::json& json, Apps app) { json = rawValue(app).toStdString(); }

void from_json(const nlohmann::json& json, Apps& app) {
    if (!json.is_string()) {
        throw JsonRecordError("Constants.Apps: not a string");
    }
    const std::string& raw = json.get_ref<const std::string&>();
    const auto decoded = appsFromRaw(QString::fromStdString(raw));
    // The output is assigned only after the value is known, so an unknown one leaves it untouched.
    if (!decoded) {
        throw JsonRecordError("Constants.Apps: unknown raw value \"" + raw + "\"");
    }
    app = *decoded;
}

const QUrl& tarvoURL() {
    // This URL serves both as the application's identity, since TApp compares schemes, and as the
    // probe for whether it is installed. With another text, records stored earlier would no longer
    // equal what appInfo() returns.
    static const QUrl url(still_capture::personalScheme + QStringLiteral("://"));
    return url;
}

const QUrl& tarvoPloxaURL() {
    static const QUrl url(still_capture::teamScheme + QStringLiteral("://"));
    return url;
}

const QUrl& tarvoVideoURL() {
    // The two video schemes are spelled out here, while the still ones come from the still_capture
    // constants.
    static const QUrl url(QStringLiteral("tarvo-video://"));
    return url;
}

const QUrl& tarvoVideoPloxaURL() {
    static const QUrl url(QStringLiteral("tarvo-video-ploxa://"));
    return url;
}

const QUrl& helpURL() {
    // The text is looked up once, on the first call, so a later change of language does not change
    // the address.
    static const QUrl url(plat::localized(QStringLiteral("help-url")));
    return url;
}

const QUrl& capturesURL() {
    static const QUrl url = webPage(QStringLiteral("/captures"));
    return url;
}

const QUrl& ploxaCapturesURL() {
    static const QUrl url = webPage(QStringLiteral("/ploxa/captures"));
    return url;
}

const QUrl& downloadURL() {
    static const QUrl url = webPage(QStringLiteral("/download"));
    return url;
}

const QUrl& signUpURL() {
    // webPage() takes the query as one finished string: the "&" separates two campaign parameters,
    // and a reserved character inside a value would have to be encoded here.
    static const QUrl url =
        webPage(QStringLiteral("/signup"), QStringLiteral("utm_source=tarvo_macos&utm_campaign=remind_signup"));
    return url;
}

const QUrl& updatesURL() {
    // Comes from its own build setting, not from webPage(), so a change of the web host does not
    // move it.
    static const QUrl url(build::text(build::service::kUpdatesURL));
    return url;
}

}  // namespace Constants

}  // namespace tarvo::menu
