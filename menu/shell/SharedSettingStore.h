#pragma once

#include "platform/core/Defaults.h"

#include <QString>

#include <optional>

namespace tarvo::menu {

// The thirteen keys of the settings suite that Tarvo Menu owns.
enum class SharedSettingKey {
    isSoundOn,
    shouldOpenBrowser,
    shouldShowUploadedPopover,
    postCaptureAction,
    isFirstLaunch,
    allowHighQualityUpload,
    sRGBmodeEnabled,
    maxFrameRate,
    clipboardCopyMode,
    migrationVersion,
    videoRecordingDurationSec,
    defaultVideoCaptureMode,
    defaultStillCaptureMode,
};

QString keyName(SharedSettingKey key);

// The stored value, read afresh; none when missing or the suite cannot be read.
std::optional<plat::Json> sharedSettingValue(SharedSettingKey key);
// Stores the value; none removes the key. A suite that cannot be read is left alone.
void setSharedSettingValue(SharedSettingKey key, const std::optional<plat::Json>& value);

plat::Defaults sharedSuite();

}  // namespace tarvo::menu
