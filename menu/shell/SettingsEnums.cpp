/*
 * Converts the settings' choices to their stored texts and back, and to titles for display. Only
 * the way out is spelled out, in the rawValue switches; the way back searches the header's case
 * lists through those same functions, so the two directions cannot disagree. A new case therefore
 * needs an entry in its list, its rawValue and its localizedTitle.
 */
#include "menu/shell/SettingsEnums.h"

#include "platform/core/Localization.h"
#include "shared/SharedSettings.h"

#include <algorithm>

namespace tarvo::menu {
namespace {

namespace raw = shared_settings::raw;

// Compares the text with the raw value of each listed case in turn. The text of showPopup matches
// the second entry of allPostCaptureActions; a text that matches none gives no value, and the
// caller picks the fallback.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& cases, const QString& text) {
    const auto it = std::find_if(cases.begin(), cases.end(), [&](Enum value) { return rawValue(value) == text; });
    return it == cases.end() ? std::nullopt : std::optional(*it);
}

}  // namespace

QString rawValue(PostCaptureAction value) {
    switch (value) {
        case PostCaptureAction::openBrowser:
            return raw::openBrowser;
        case PostCaptureAction::showPopup:
            return raw::showPopup;
        case PostCaptureAction::doNothing:
            return raw::doNothing;
    }
    // Reaching this is undefined behaviour, so a value must be one of the named cases; make it
    // from text with the FromRaw functions, not by casting a number.
    Q_UNREACHABLE();
}

QString rawValue(ClipboardCopyMode value) {
    switch (value) {
        case ClipboardCopyMode::none:
            return raw::copyNone;
        case ClipboardCopyMode::normal:
            return raw::copyNormal;
        case ClipboardCopyMode::directLink:
            return raw::copyDirectLink;
    }
    Q_UNREACHABLE();
}

QString rawValue(DefaultCaptureMode value) {
    switch (value) {
        case DefaultCaptureMode::quick:
            return raw::captureQuick;
        case DefaultCaptureMode::studio:
            return raw::captureStudio;
    }
    Q_UNREACHABLE();
}

std::optional<PostCaptureAction> postCaptureActionFromRaw(const QString& text) {
    return fromRaw(allPostCaptureActions, text);
}

std::optional<ClipboardCopyMode> clipboardCopyModeFromRaw(const QString& text) {
    return fromRaw(allClipboardCopyModes, text);
}

std::optional<DefaultCaptureMode> defaultCaptureModeFromRaw(const QString& text) {
    return fromRaw(allDefaultCaptureModes, text);
}

// Titles come from their own localisation keys, apart from the raw values, so a translation can
// change without touching what is stored.
QString localizedTitle(PostCaptureAction value) {
    switch (value) {
        case PostCaptureAction::openBrowser:
            return plat::localized(QStringLiteral("post-capture-action-open-browser"));
        case PostCaptureAction::showPopup:
            return plat::localized(QStringLiteral("post-capture-action-show-popup"));
        case PostCaptureAction::doNothing:
            return plat::localized(QStringLiteral("post-capture-action-do-nothing"));
    }
    Q_UNREACHABLE();
}

QString localizedTitle(ClipboardCopyMode value) {
    switch (value) {
        case ClipboardCopyMode::none:
            // Returned without a lookup, so this case needs no localisation key.
            return QString();
        case ClipboardCopyMode::normal:
            return plat::localized(QStringLiteral("clipboard-copy-mode-normal"));
        case ClipboardCopyMode::directLink:
            return plat::localized(QStringLiteral("clipboard-copy-mode-direct-link"));
    }
    Q_UNREACHABLE();
}

// The video and the still capture settings share this enum, so both get their titles from these
// keys.
QString localizedTitle(DefaultCaptureMode value) {
    switch (value) {
        case DefaultCaptureMode::quick:
            return plat::localized(QStringLiteral("default-video-capture-mode-quick"));
        case DefaultCaptureMode::studio:
            return plat::localized(QStringLiteral("default-video-capture-mode-studio"));
    }
    Q_UNREACHABLE();
}

}  // namespace tarvo::menu
