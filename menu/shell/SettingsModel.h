#pragma once

#include "menu/shell/SettingsEnums.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tarvo::menu {

class LaunchAtLogin;

// The settings every view and handler of Tarvo Menu reads and changes. The
// suite is read once, when the model is made; each change is written through
// to the suite at once and announced by the property's signal.
class SettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSoundOn READ isSoundOn WRITE setIsSoundOn NOTIFY isSoundOnChanged)
    Q_PROPERTY(tarvo::menu::PostCaptureAction postCaptureAction READ postCaptureAction WRITE setPostCaptureAction NOTIFY
                   postCaptureActionChanged)
    Q_PROPERTY(tarvo::menu::DefaultCaptureMode defaultVideoCaptureMode READ defaultVideoCaptureMode WRITE
                   setDefaultVideoCaptureMode NOTIFY defaultVideoCaptureModeChanged)
    Q_PROPERTY(tarvo::menu::DefaultCaptureMode defaultStillCaptureMode READ defaultStillCaptureMode WRITE
                   setDefaultStillCaptureMode NOTIFY defaultStillCaptureModeChanged)
    Q_PROPERTY(bool shouldLaunchAtLogin READ shouldLaunchAtLogin WRITE setShouldLaunchAtLogin NOTIFY
                   shouldLaunchAtLoginChanged)
    Q_PROPERTY(tarvo::menu::ClipboardCopyMode clipboardCopyMode READ clipboardCopyMode WRITE setClipboardCopyMode NOTIFY
                   clipboardCopyModeChanged)
    Q_PROPERTY(bool allowHighQualityUpload READ allowHighQualityUpload WRITE setAllowHighQualityUpload NOTIFY
                   allowHighQualityUploadChanged)
    Q_PROPERTY(bool sRGBmodeEnabled READ sRGBmodeEnabled WRITE setSRGBmodeEnabled NOTIFY sRGBmodeEnabledChanged)
    Q_PROPERTY(qint64 maxFrameRate READ maxFrameRate WRITE setMaxFrameRate NOTIFY maxFrameRateChanged)
    Q_PROPERTY(qint64 videoRecordingDurationSec READ videoRecordingDurationSec WRITE setVideoRecordingDurationSec NOTIFY
                   videoRecordingDurationSecChanged)

public:
    // Reads the suite, then migrates settings of older versions.
    explicit SettingsModel(LaunchAtLogin& launchAtLogin, QObject* parent = nullptr);

    // The one model of the process. installShared() makes it, once, when the
    // login-item registration exists; shared() before that is a programming error.
    static SettingsModel& shared();
    static void installShared(LaunchAtLogin& launchAtLogin);

    bool isSoundOn() const { return isSoundOn_; }
    PostCaptureAction postCaptureAction() const { return postCaptureAction_; }
    DefaultCaptureMode defaultVideoCaptureMode() const { return defaultVideoCaptureMode_; }
    DefaultCaptureMode defaultStillCaptureMode() const { return defaultStillCaptureMode_; }
    bool shouldLaunchAtLogin() const { return shouldLaunchAtLogin_; }
    ClipboardCopyMode clipboardCopyMode() const { return clipboardCopyMode_; }
    bool allowHighQualityUpload() const { return allowHighQualityUpload_; }
    bool sRGBmodeEnabled() const { return sRGBmodeEnabled_; }
    // The suite's integers are 64-bit, as stored; neither is clamped here.
    qint64 maxFrameRate() const { return maxFrameRate_; }
    qint64 videoRecordingDurationSec() const { return videoRecordingDurationSec_; }
    const std::optional<QString>& appVersion() const { return appVersion_; }

    void setIsSoundOn(bool value);
    void setPostCaptureAction(PostCaptureAction value);
    void setDefaultVideoCaptureMode(DefaultCaptureMode value);
    void setDefaultStillCaptureMode(DefaultCaptureMode value);
    // Registers or unregisters the login item; a refusal leaves the switch
    // where the user put it until the next launch.
    void setShouldLaunchAtLogin(bool value);
    void setClipboardCopyMode(ClipboardCopyMode value);
    void setAllowHighQualityUpload(bool value);
    void setSRGBmodeEnabled(bool value);
    void setMaxFrameRate(qint64 value);
    void setVideoRecordingDurationSec(qint64 value);

    // Carries the legacy "open the browser" switch over to the post-capture
    // action and marks the suite as migrated. Runs once, from the constructor.
    void migrateSettings();

signals:
    void isSoundOnChanged(bool value);
    void postCaptureActionChanged(tarvo::menu::PostCaptureAction value);
    void defaultVideoCaptureModeChanged(tarvo::menu::DefaultCaptureMode value);
    void defaultStillCaptureModeChanged(tarvo::menu::DefaultCaptureMode value);
    void shouldLaunchAtLoginChanged(bool value);
    void clipboardCopyModeChanged(tarvo::menu::ClipboardCopyMode value);
    void allowHighQualityUploadChanged(bool value);
    void sRGBmodeEnabledChanged(bool value);
    void maxFrameRateChanged(qint64 value);
    void videoRecordingDurationSecChanged(qint64 value);

private:
    void applyLaunchAtLogin();

    LaunchAtLogin& launchAtLogin_;
    bool isSoundOn_;
    PostCaptureAction postCaptureAction_;
    DefaultCaptureMode defaultVideoCaptureMode_;
    DefaultCaptureMode defaultStillCaptureMode_;
    bool shouldLaunchAtLogin_;
    ClipboardCopyMode clipboardCopyMode_;
    bool allowHighQualityUpload_;
    bool sRGBmodeEnabled_;
    qint64 maxFrameRate_;
    qint64 videoRecordingDurationSec_;
    std::optional<QString> appVersion_;
};

}  // namespace tarvo::menu
