#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace tarvo::menu {
Q_NAMESPACE

// What happens after an upload; stored by raw value.
enum class PostCaptureAction { openBrowser, showPopup, doNothing };
Q_ENUM_NS(PostCaptureAction)

// What Tarvo Video copies after an upload; stored by raw value.
enum class ClipboardCopyMode { none, normal, directLink };
Q_ENUM_NS(ClipboardCopyMode)

// Whether a capture row starts a quick capture or studio framing; stored by raw value.
enum class DefaultCaptureMode { quick, studio };
Q_ENUM_NS(DefaultCaptureMode)

inline constexpr std::array allPostCaptureActions{PostCaptureAction::openBrowser, PostCaptureAction::showPopup,
                                                  PostCaptureAction::doNothing};
inline constexpr std::array allClipboardCopyModes{ClipboardCopyMode::none, ClipboardCopyMode::normal,
                                                  ClipboardCopyMode::directLink};
inline constexpr std::array allDefaultCaptureModes{DefaultCaptureMode::quick, DefaultCaptureMode::studio};

QString rawValue(PostCaptureAction value);
QString rawValue(ClipboardCopyMode value);
QString rawValue(DefaultCaptureMode value);

// The case with exactly this raw value (letter case counts).
std::optional<PostCaptureAction> postCaptureActionFromRaw(const QString& raw);
std::optional<ClipboardCopyMode> clipboardCopyModeFromRaw(const QString& raw);
std::optional<DefaultCaptureMode> defaultCaptureModeFromRaw(const QString& raw);

// Titles for the settings pickers; ClipboardCopyMode::none has the empty title.
QString localizedTitle(PostCaptureAction value);
QString localizedTitle(ClipboardCopyMode value);
QString localizedTitle(DefaultCaptureMode value);

}  // namespace tarvo::menu
