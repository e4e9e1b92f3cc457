#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QVariantMap>

#include <array>

// The usage events Tarvo Menu logs, each where its action happens. The name is an event's whole
// identity. Only "launch_capture_app" carries parameters; every other event carries none at all
// (not an empty map).
namespace tarvo::menu::analytics_event {

// The "onboarding" URL shows the onboarding hint.
inline constexpr QLatin1StringView showOnboarding{"show_onboarding"};
// An "upload-begin", "uploaded" or "upload-failed" report is accepted.
inline constexpr QLatin1StringView uploadBegin{"upload_begin"};
inline constexpr QLatin1StringView uploadSucceeded{"upload_succeeded"};
inline constexpr QLatin1StringView uploadFailed{"upload_failed"};
// A capture-application row or one of its target buttons starts a capture
// (launchCaptureAppParameters).
inline constexpr QLatin1StringView launchCaptureApp{"launch_capture_app"};
// The failed uploads' Retry button.
inline constexpr QLatin1StringView retryUpload{"retry_upload"};
// A recent upload is dragged out of the popover.
inline constexpr QLatin1StringView beginDragImage{"begin_drag_image"};
// A recent upload's link or image is copied, it is opened, or a recent video is opened for trimming.
inline constexpr QLatin1StringView copyRecentImageUrl{"copy_recent_image_url"};
inline constexpr QLatin1StringView copyRecentImage{"copy_recent_image"};
inline constexpr QLatin1StringView openRecentImage{"open_recent_image"};
inline constexpr QLatin1StringView trimRecentVideo{"trim_recent_video"};
// The settings screen's updates row.
inline constexpr QLatin1StringView openUpdates{"open_updates"};
// The sign-up reminder card is shown; its sign-up button is used.
inline constexpr QLatin1StringView remindSignupShow{"remind_signup_show"};
inline constexpr QLatin1StringView remindSignupClick{"remind_signup_click"};

inline constexpr std::array all{showOnboarding,  uploadBegin,    uploadSucceeded,    uploadFailed,     launchCaptureApp,
                                retryUpload,     beginDragImage, copyRecentImageUrl, copyRecentImage,  openRecentImage,
                                trimRecentVideo, openUpdates,    remindSignupShow,   remindSignupClick};

// The parameters of "launch_capture_app": the application's title key ("target"), whether it is a
// team edition ("isPloxa", a Boolean), and the capture item's title or "Studio" when the studio
// default redirects the capture ("mode").
inline QVariantMap launchCaptureAppParameters(const QString& target, bool isPloxa, const QString& mode) {
    return QVariantMap{
        {QStringLiteral("target"), target}, {QStringLiteral("isPloxa"), isPloxa}, {QStringLiteral("mode"), mode}};
}

}  // namespace tarvo::menu::analytics_event
