/*
 * Gives each key of the settings enum its name in the suite and reads, writes or removes the value
 * under that name. Both accessors take the name from keyName() and a suite from sharedSuite(),
 * made anew on each call, so nothing is cached here. Values pass through as raw JSON, with no
 * check of their type against the key.
 */
#include "menu/shell/SharedSettingStore.h"

#include "shared/SharedSettings.h"

#include <nlohmann/json.hpp>

namespace tarvo::menu {

QString keyName(SharedSettingKey key) {
    namespace k = shared_settings::key;
    switch (key) {
        case SharedSettingKey::isSoundOn:
            return k::isSoundOn;
        case SharedSettingKey::shouldOpenBrowser:
            return k::shouldOpenBrowser;
        case SharedSettingKey::shouldShowUploadedPopover:
            return k::shouldShowUploadedPopover;
        case SharedSettingKey::postCaptureAction:
            return k::postCaptureAction;
        case SharedSettingKey::isFirstLaunch:
            return k::isFirstLaunch;
        case SharedSettingKey::allowHighQualityUpload:
            return k::allowHighQualityUpload;
        case SharedSettingKey::sRGBmodeEnabled:
            return k::sRGBmodeEnabled;
        case SharedSettingKey::maxFrameRate:
            return k::maxFrameRate;
        case SharedSettingKey::clipboardCopyMode:
            return k::clipboardCopyMode;
        case SharedSettingKey::migrationVersion:
            return k::migrationVersion;
        case SharedSettingKey::videoRecordingDurationSec:
            return k::videoRecordingDurationSec;
        case SharedSettingKey::defaultVideoCaptureMode:
            return k::defaultVideoCaptureMode;
        case SharedSettingKey::defaultStillCaptureMode:
            return k::defaultStillCaptureMode;
    }
    // Each enumerator returns above. An integer cast to the enum without a matching case would get
    // here, which is undefined behaviour.
    Q_UNREACHABLE();
}

plat::Defaults sharedSuite() { return plat::Defaults::suite(shared_settings::suiteName()); }

std::optional<plat::Json> sharedSettingValue(SharedSettingKey key) { return sharedSuite().value(keyName(key)); }

void setSharedSettingValue(SharedSettingKey key, const std::optional<plat::Json>& value) {
    plat::Defaults suite = sharedSuite();
    // Only an empty optional removes the key; an optional that holds a JSON null counts as a value
    // and goes to setValue().
    if (value) {
        suite.setValue(keyName(key), *value);
    } else {
        suite.remove(keyName(key));
    }
}

}  // namespace tarvo::menu
