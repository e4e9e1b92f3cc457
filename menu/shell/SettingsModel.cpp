/*
 * Keeps the user's settings in memory and in step with the shared suite. Construction loads each
 * field, with a fallback where nothing usable is stored, and then migrates an older suite. A
 * setter updates its field, announces a real change and then writes the value out; the
 * launch-at-login choice goes to LaunchAtLogin instead of the suite. The program shares one
 * instance, which has to be installed before it is first asked for.
 */
#include "menu/shell/SettingsModel.h"

#include "menu/shell/LaunchAtLogin.h"
#include "menu/shell/SharedSettingStore.h"
#include "shared/BuildText.h"
#include "shared/SharedSettings.h"
#include "tarvo/BuildInfo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

namespace tarvo::menu {
namespace {

using Key = SharedSettingKey;

bool readBool(Key key, bool fallback) { return sharedSuite().boolValue(keyName(key)).value_or(fallback); }

// Any stored integer that fits 64 bits, as written; anything else is the fallback.
qint64 readInteger(Key key, qint64 fallback) { return sharedSuite().integerValue(keyName(key)).value_or(fallback); }

std::optional<QString> readString(Key key) { return sharedSuite().stringValue(keyName(key)); }

// Both a missing text and one that matches no case end in openBrowser, so an unknown value does
// not stop the settings from loading.
PostCaptureAction readPostCaptureAction() {
    const auto raw = readString(Key::postCaptureAction);
    return raw ? postCaptureActionFromRaw(*raw).value_or(PostCaptureAction::openBrowser)
               : PostCaptureAction::openBrowser;
}

ClipboardCopyMode readClipboardCopyMode() {
    const auto raw = readString(Key::clipboardCopyMode);
    return raw ? clipboardCopyModeFromRaw(*raw).value_or(ClipboardCopyMode::normal) : ClipboardCopyMode::normal;
}

// Serves the video and the still capture keys alike; a missing or unknown text means quick.
DefaultCaptureMode readCaptureMode(Key key) {
    const auto raw = readString(key);
    return raw ? defaultCaptureModeFromRaw(*raw).value_or(DefaultCaptureMode::quick) : DefaultCaptureMode::quick;
}

void storeBool(Key key, bool value) { setSharedSettingValue(key, plat::Json(value)); }
void storeInteger(Key key, qint64 value) { setSharedSettingValue(key, plat::Json(std::int64_t(value))); }
// The JSON library expects UTF-8, which is what toStdString gives.
void storeRaw(Key key, const QString& raw) { setSharedSettingValue(key, plat::Json(raw.toStdString())); }

// Sets a published field, announcing only real changes; the caller stores it.
template <typename T, typename Signal>
void publish(SettingsModel* model, T& field, T value, Signal changed) {
    if (field == value) {
        return;
    }
    // The field changes before the signal, so a slot that reads the model sees the new value. The
    // setters store afterwards, so a slot that reads the suite still finds the old one.
    field = value;
    emit(model->*changed)(value);
}

// Holds nothing until installShared fills it; the static inside the function is created on first
// use, so it does not depend on the start-up order of other files.
std::unique_ptr<SettingsModel>& sharedInstance() {
    static std::unique_ptr<SettingsModel> instance;
    return instance;
}

}  // namespace

SettingsModel::SettingsModel(LaunchAtLogin& launchAtLogin, QObject* parent)
    : QObject(parent),
      launchAtLogin_(launchAtLogin),
      isSoundOn_(readBool(Key::isSoundOn, true)),
      postCaptureAction_(readPostCaptureAction()),
      defaultVideoCaptureMode_(readCaptureMode(Key::defaultVideoCaptureMode)),
      defaultStillCaptureMode_(readCaptureMode(Key::defaultStillCaptureMode)),
      shouldLaunchAtLogin_(launchAtLogin.shouldLaunchAtLogin()),
      clipboardCopyMode_(readClipboardCopyMode()),
      allowHighQualityUpload_(readBool(Key::allowHighQualityUpload, false)),
      sRGBmodeEnabled_(readBool(Key::sRGBmodeEnabled, false)),
      maxFrameRate_(readInteger(Key::maxFrameRate, shared_settings::kDefaultMaxFrameRate)),
      videoRecordingDurationSec_(
          readInteger(Key::videoRecordingDurationSec, shared_settings::kDefaultVideoRecordingDurationSec)),
      appVersion_(build::kVersion.empty() ? std::nullopt : std::optional(build::text(build::kVersion))) {
    // Has to come last, because the migration uses the loaded postCaptureAction_ and may change it
    // through its setter. Nothing can be connected yet, so that signal reaches nobody.
    migrateSettings();
}

SettingsModel& SettingsModel::shared() {
    if (!sharedInstance()) {
        // qFatal ends the program, so the empty pointer below is not dereferenced.
        qFatal("SettingsModel::shared() used before installShared()");
    }
    return *sharedInstance();
}

void SettingsModel::installShared(LaunchAtLogin& launchAtLogin) {
    // A second call keeps the first instance and ignores its argument, so references already
    // handed out stay valid.
    if (!sharedInstance()) {
        sharedInstance() = std::make_unique<SettingsModel>(launchAtLogin);
    }
}

void SettingsModel::setIsSoundOn(bool value) {
    publish(this, isSoundOn_, value, &SettingsModel::isSoundOnChanged);
    // Stored even when the field did not change, which turns a fallback into a written choice:
    // with nothing stored the field is true, and setting true sends no signal but still writes it.
    // The other setters that write to the suite do the same.
    storeBool(Key::isSoundOn, value);
}

void SettingsModel::setPostCaptureAction(PostCaptureAction value) {
    publish(this, postCaptureAction_, value, &SettingsModel::postCaptureActionChanged);
    storeRaw(Key::postCaptureAction, rawValue(value));
}

void SettingsModel::setDefaultVideoCaptureMode(DefaultCaptureMode value) {
    publish(this, defaultVideoCaptureMode_, value, &SettingsModel::defaultVideoCaptureModeChanged);
    storeRaw(Key::defaultVideoCaptureMode, rawValue(value));
}

void SettingsModel::setDefaultStillCaptureMode(DefaultCaptureMode value) {
    publish(this, defaultStillCaptureMode_, value, &SettingsModel::defaultStillCaptureModeChanged);
    storeRaw(Key::defaultStillCaptureMode, rawValue(value));
}

void SettingsModel::setShouldLaunchAtLogin(bool value) {
    publish(this, shouldLaunchAtLogin_, value, &SettingsModel::shouldLaunchAtLoginChanged);
    // Applied even when the value is unchanged, so setting the same choice again repeats the
    // request to LaunchAtLogin.
    applyLaunchAtLogin();
}

void SettingsModel::setClipboardCopyMode(ClipboardCopyMode value) {
    publish(this, clipboardCopyMode_, value, &SettingsModel::clipboardCopyModeChanged);
    storeRaw(Key::clipboardCopyMode, rawValue(value));
}

void SettingsModel::setAllowHighQualityUpload(bool value) {
    publish(this, allowHighQualityUpload_, value, &SettingsModel::allowHighQualityUploadChanged);
    storeBool(Key::allowHighQualityUpload, value);
}

void SettingsModel::setSRGBmodeEnabled(bool value) {
    publish(this, sRGBmodeEnabled_, value, &SettingsModel::sRGBmodeEnabledChanged);
    storeBool(Key::sRGBmodeEnabled, value);
}

void SettingsModel::setMaxFrameRate(qint64 value) {
    publish(this, maxFrameRate_, value, &SettingsModel::maxFrameRateChanged);
    storeInteger(Key::maxFrameRate, value);
}

void SettingsModel::setVideoRecordingDurationSec(qint64 value) {
    publish(this, videoRecordingDurationSec_, value, &SettingsModel::videoRecordingDurationSecChanged);
    storeInteger(Key::videoRecordingDurationSec, value);
}

void SettingsModel::applyLaunchAtLogin() { launchAtLogin_.applyLaunchAtLogin(shouldLaunchAtLogin_); }

// Carries the legacy browser switch over to postCaptureAction when the version is missing, zero or
// negative; a version of 1 or more skips that step.
void SettingsModel::migrateSettings() {
    const auto version = sharedSuite().integerValue(keyName(Key::migrationVersion));
    if (!version || *version <= 0) {
        // Only a suite that still holds the legacy switch has anything to carry
        // over; a damaged version number alone must not reset the user's choice.
        if (const auto legacy = sharedSettingValue(Key::shouldOpenBrowser)) {
            // Only a stored boolean false selects the popup. True, but also a number 0 or the text
            // "false", counts as opening the browser.
            const bool opensBrowser = !(legacy->is_boolean() && !legacy->get<bool>());
            // Using the setter updates the field and the suite together; the legacy switch wins
            // over a postCaptureAction that is already stored.
            setPostCaptureAction(opensBrowser ? PostCaptureAction::openBrowser : PostCaptureAction::showPopup);
        } else if (!sharedSettingValue(Key::postCaptureAction)) {
            // With neither key stored, the field holds its fallback, openBrowser, and this writes
            // it out. A stored value that cannot be read is left as it is.
            storeRaw(Key::postCaptureAction, rawValue(postCaptureAction_));
        }
        // The old keys are given up only after the choice has been stored, so an interruption
        // before this point does not lose it.
        setSharedSettingValue(Key::shouldOpenBrowser, std::nullopt);
        setSharedSettingValue(Key::shouldShowUploadedPopover, std::nullopt);
    }
    // Written last, so a migration cut short before this line runs again at the next start.
    storeInteger(Key::migrationVersion, 1);
}

}  // namespace tarvo::menu
