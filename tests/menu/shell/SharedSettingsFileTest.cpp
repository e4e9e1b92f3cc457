/*
 * Checks the shared setting store beneath the settings model: the names of its keys, the place of
 * its file, and writing, reading and removing a value.
 */
#include "menu/shell/SharedSettingStore.h"

#include "platform/core/Paths.h"
#include "tests/support/TempXdg.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace tarvo::menu;
using plat::Json;

// These names are the JSON keys on disk; a changed one would no longer find values stored earlier.
TEST(SharedSettingStoreTest, KeysKeepTheirStoredNames) {
    EXPECT_EQ(keyName(SharedSettingKey::isSoundOn), QStringLiteral("isSoundOn"));
    EXPECT_EQ(keyName(SharedSettingKey::sRGBmodeEnabled), QStringLiteral("sRGBmodeEnabled"));
    EXPECT_EQ(keyName(SharedSettingKey::defaultStillCaptureMode), QStringLiteral("defaultStillCaptureMode"));
}

// The temporary folder must exist before the first store call. Setting none makes the key read as
// absent again, not as a JSON null.
TEST(SharedSettingStoreTest, ValuesRoundTripAndNoneRemoves) {
    const tarvo::test::TempXdg xdg;
    EXPECT_EQ(sharedSuite().filePath(), xdg.configHome() + QStringLiteral("/tarvo/K3P8R2V6N4.tarvo.json"));
    EXPECT_EQ(sharedSettingValue(SharedSettingKey::maxFrameRate), std::nullopt);
    setSharedSettingValue(SharedSettingKey::maxFrameRate, Json(24));
    EXPECT_EQ(sharedSettingValue(SharedSettingKey::maxFrameRate), Json(24));
    setSharedSettingValue(SharedSettingKey::maxFrameRate, std::nullopt);
    EXPECT_EQ(sharedSettingValue(SharedSettingKey::maxFrameRate), std::nullopt);
}

}  // namespace
