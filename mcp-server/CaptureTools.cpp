/*
 * Turns a tool call into a still capture made by another program. A command checks its arguments
 * and calls its use case, which first records a new request identifier and then has the capturer
 * open a URL carrying it in a signed copy of the still-capture application. Nothing here waits for
 * the image: success means only that the URL was handed over, and the result is fetched later by
 * another tool. Errors travel back as `CaptureError` values, which `captureResult` turns into text
 * for the client. Settings are shared between calls and guarded by locks.
 */
#include "mcp-server/CaptureTools.h"

#include "platform/apps/Manifest.h"
#include "platform/core/FileAccess.h"
#include "platform/core/MainThread.h"
#include "platform/core/Uuid.h"
#include "shared/BuildText.h"
#include "shared/StillCaptureContract.h"
#include "shared/TarvoAppDestination.h"
#include "shared/UrlQuery.h"

#include <QDir>

namespace tarvo::mcp {

using json = nlohmann::json;

namespace {

const std::string kCaptureStarted =
    "The capture and upload process has started. Please wait a moment, then use the get-captured-image tool to "
    "retrieve the URL and image.";
const std::string kMenuMissing =
    "Capture could not be completed because the latest version of Tarvo Menu is not installed. Tarvo Menu is "
    "included when installing Tarvo. Please instruct the user on how to install Tarvo.";
const std::string kTarvoMissing =
    "Capture could not be completed because the latest version of Tarvo is not installed. Please instruct the user "
    "on how to install Tarvo.";
const std::string kWindowIdNotInteger = "`windowId` must be an integer.";
// The upper bound named here is `UINT32_MAX`, the limit tested in `CaptureWindowCommand::handle`;
// the two must change together.
const std::string kWindowIdOutOfRange = "`windowId` must be an integer from 0 to 4294967295.";

CaptureError captureError(int code, const char* description) {
    return {CaptureError::kDomain, code, QString::fromLatin1(description)};
}

// Taken from the release identifiers, not from this build's own, because `menuCandidates` appends
// the development suffix itself.
QString menuBundleIdentifier() { return build::text(build::release::kMenuBundleId); }

// The menu identifiers to look for: a development copy of the still-capture
// application goes with a development Tarvo Menu, else the release one.
std::vector<QString> menuCandidates(const std::optional<QString>& stillCaptureIdentifier) {
    // The order matters: with a development still-capture copy the development menu is tried first
    // and the release one is the fallback. An identifier that could not be read gives the release
    // menu alone.
    const QString developmentSuffix = build::text(build::kDevelopmentSuffix);
    if (stillCaptureIdentifier && stillCaptureIdentifier->endsWith(developmentSuffix)) {
        return {menuBundleIdentifier() + developmentSuffix, menuBundleIdentifier()};
    }
    return {menuBundleIdentifier()};
}

// Returns the first copy, in the order given by `appURLs`, that passes the signature check for
// this identifier; none when there are no copies or none passes.
std::optional<plat::AppLocation> firstSigned(const AppDestinationAccess& access, const QString& identifier) {
    for (const plat::AppLocation& app : access.appURLs(identifier)) {
        if (access.isSignedByMaker(app, identifier)) {
            return app;
        }
    }
    return std::nullopt;
}

// A manifest that is missing, larger than the size limit or not parsable gives no identifier
// instead of an error, and `capture` then looks for the release menu only.
std::optional<QString> manifestIdentifier(const plat::AppLocation& app) {
    const auto bytes =
        plat::readSmallFile(QDir(app.installDir).filePath(plat::Manifest::kFileName), plat::Manifest::kMaxSize);
    const auto manifest = bytes ? plat::Manifest::parse(*bytes) : std::nullopt;
    return manifest ? std::optional<QString>(manifest->identifier) : std::nullopt;
}

}  // namespace

QString targetText(TarvoTarget target) {
    switch (target) {
        case TarvoTarget::crop:
            return QStringLiteral("crop");
        case TarvoTarget::display:
            return QStringLiteral("display");
        case TarvoTarget::window:
            return QStringLiteral("window");
    }
    // Reached only by a value outside the enumerators. Without a `default` label, compilers can
    // warn when a new target is not handled above.
    return {};
}

QUrl TarvoSettings::captureURL(const QString& requestId) const {
    namespace item = still_capture::item;
    const QueryItem request{item::requestId, requestId};
    std::optional<QUrl> url;
    // Both conditions are needed for the window host: window 42 is sent as `windowId` 42 with the
    // request identifier. A window target without an identifier takes the other branch and is sent
    // as the plain target `window`.
    if (target == TarvoTarget::window && windowId) {
        url = makeUrl(still_capture::personalScheme, still_capture::host::captureWindow,
                      {{item::windowId, QString::number(*windowId)}, request});
    } else {
        url = makeUrl(still_capture::personalScheme, still_capture::host::capture,
                      {{item::target, targetText(target)}, request});
    }
    // Scheme and host are fixed names, so the URL is always made.
    return url.value_or(QUrl());
}

AppDestinationAccess AppDestinationAccess::system() {
    return {AppDestination::appURLs, AppDestination::isSignedByMaker, AppDestination::openWithApp, manifestIdentifier};
}

Capturer::Capturer(TarvoSettings settings, AppDestinationAccess access)
    : settings_(settings), access_(std::move(access)) {}

// Returns a copy made under the lock, so the caller's value does not change when another call
// stores new settings.
TarvoSettings Capturer::settings() const {
    const std::lock_guard lock(mutex_);
    return settings_;
}

void Capturer::setSettings(const TarvoSettings& settings) {
    const std::lock_guard lock(mutex_);
    settings_ = settings;
}

// Works from the settings passed in and not from `settings_`, so it needs no lock and another call
// cannot change its window midway. Both programs must be found signed before the URL is opened, so
// a failed check opens nothing.
std::optional<CaptureError> Capturer::capture(const QString& requestId, const TarvoSettings& settings) {
    const QUrl url = settings.captureURL(requestId);
    const QString stillCaptureIdentifier = still_capture::personalBundleIdentifier();
    const auto stillCapture = firstSigned(access_, stillCaptureIdentifier);
    if (!stillCapture) {
        return captureError(CaptureError::kTarvoNotInstalled, "Tarvo is not installed. Cannot execute capture.");
    }
    bool menuFound = false;
    // The candidates depend on the identifier in the copy's own manifest, not on the one it was
    // looked up by. The menu application is only required to be present; it is not opened here.
    for (const QString& identifier : menuCandidates(access_.readBundleIdentifier(*stillCapture))) {
        if (firstSigned(access_, identifier)) {
            menuFound = true;
            break;
        }
    }
    if (!menuFound) {
        return captureError(CaptureError::kMenuNotInstalled, "Tarvo Menu is not installed. Cannot execute capture.");
    }
    // A failed open shares its code with a missing application, so `captureResult` gives the
    // client the same text for both.
    if (!access_.openWithApp(url, *stillCapture, true)) {
        return captureError(CaptureError::kTarvoNotInstalled, "Could not open Tarvo. Cannot execute capture.");
    }
    return std::nullopt;
}

QString RequestIdIssuer::issue() {
    const QString requestId = plat::makeUuidString();
    // The call must finish before this method goes on: the lambda refers to the local `requestId`,
    // and the caller may open the URL as soon as it has the identifier.
    plat::runOnMainSync([&] { repository_.addIssuedRequestId(requestId); });
    return requestId;
}

std::optional<CaptureError> CaptureScreenUseCase::execute() {
    // Issued before the capture starts, so the store already knows the identifier when an image
    // arrives for it. If the capture fails, nothing here takes it back.
    const QString requestId = issuer_.issue();
    return capturer_->capture(requestId);
}

std::optional<CaptureError> CaptureWindowUseCase::execute(std::uint32_t windowId) {
    const QString requestId = issuer_.issue();
    // This local copy, not the shared settings, goes to `capture`. If calls for windows 5 and 9
    // overlap, the shared value ends as one of them, yet each call still captures its own window.
    TarvoSettings settings;
    {
        // Storing the window and taking the settings for this call are one step.
        const std::lock_guard lock(settingsMutex_);
        settings = capturer_->settings();
        // Only the window changes; the target stays as the capturer holds it, and `captureURL`
        // uses this identifier only when that target is `window`.
        settings.windowId = windowId;
        capturer_->setSettings(settings);
    }
    // Runs after the lock is released, so finding and opening the programs does not hold up other
    // calls.
    return capturer_->capture(requestId, settings);
}

// The two known codes count only within the capturer's own domain; the same number from another
// domain falls through to the general message with its description.
ToolResult captureResult(const std::optional<CaptureError>& error) {
    if (!error) {
        return ToolResult::text(kCaptureStarted, false);
    }
    if (error->domain == CaptureError::kDomain && error->code == CaptureError::kMenuNotInstalled) {
        return ToolResult::text(kMenuMissing, true);
    }
    if (error->domain == CaptureError::kDomain && error->code == CaptureError::kTarvoNotInstalled) {
        return ToolResult::text(kTarvoMissing, true);
    }
    return ToolResult::text("Capture failed with error: " + error->description.toStdString(), true);
}

// The tool takes no input, so arguments are ignored, and the cancel token is not consulted: a
// capture that has begun runs to its end.
ToolResult CaptureScreenCommand::handle(const std::optional<json>&, const CancelToken&) {
    return captureResult(useCase().execute());
}

// The schema declares `windowId` as a `number`, which also admits fractions, so `handle` has to
// check for an integer itself.
ToolDefinition CaptureWindowCommand::definition() {
    return ToolDefinition{
        "tarvo_capture_and_upload_window",
        "Captures a screenshot of the window specified by windowId. After a short delay, the uploaded image and its "
        "URL can be retrieved using the get-captured-image tool.",
        json{{"type", "object"},
             {"properties",
              {{"windowId", {{"description", "Window ID to capture. Must be an integer"}, {"type", "number"}}}}},
             {"required", json::array({"windowId"})}}};
}

ToolResult CaptureWindowCommand::handle(const std::optional<json>& arguments, const CancelToken&) {
    // Only an integer token counts: 12.0 and 1e3 are numbers with a fraction part to JSON.
    const json* value = nullptr;
    // Missing arguments, arguments that are not an object and an absent key all leave `value` null
    // and share the "must be an integer" answer below.
    if (arguments && arguments->is_object()) {
        if (const auto found = arguments->find("windowId"); found != arguments->end()) {
            value = &*found;
        }
    }
    if (!value || !value->is_number_integer()) {
        return ToolResult::text(kWindowIdNotInteger, true);
    }
    // The JSON library keeps parsed non-negative integers as unsigned and negative ones as signed,
    // so each is compared in its own type. 4294967295 passes, 4294967296 fails in the first branch
    // and -1 in the second; reading -1 as unsigned would turn it into a huge number.
    const bool fits = value->is_number_unsigned()
                          ? value->get<std::uint64_t>() <= UINT32_MAX
                          : value->get<std::int64_t>() >= 0 && value->get<std::int64_t>() <= std::int64_t{UINT32_MAX};
    if (!fits) {
        return ToolResult::text(kWindowIdOutOfRange, true);
    }
    // The range check above makes this narrowing lossless; without it 4294967296 would become
    // window 0.
    return captureResult(useCase().execute(static_cast<std::uint32_t>(value->get<std::uint64_t>())));
}

}  // namespace tarvo::mcp
