/*
 * Checks how the menu's settings travel between the shared JSON suite on disk and the model in
 * memory. A test writes the suite first and builds the model afterwards, because the constructor
 * is what reads the file and migrates it. Setters then write straight through to the same file,
 * which the tests read back as JSON or through a second model. Launch at login is the exception:
 * its state comes from the registration object handed to the model, here a fake that can refuse.
 */
#include "menu/shell/SettingsModel.h"

#include "menu/shell/LaunchAtLogin.h"
#include "menu/shell/SharedSettingStore.h"
#include "platform/core/Paths.h"
#include "shared/SharedSettings.h"
#include "tests/menu/shell/SharedSuiteFile.h"
#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace {

using namespace tarvo::menu;
using plat::Json;

// Login-item registration that accepts or refuses as told and records requests.
class FakeLaunchAtLogin : public LaunchAtLogin {
public:
    bool shouldLaunchAtLogin() const override { return registered; }
    // A refused request is still recorded but leaves the registration as it was, so a test can
    // tell what was asked for from what came of it.
    void applyLaunchAtLogin(bool wanted) override {
        requests.push_back(wanted);
        if (accepts) {
            registered = wanted;
        }
    }

    bool registered = false;
    bool accepts = true;
    std::vector<bool> requests;
};

// Each test gets a new fixture and with it a new temporary configuration folder, so it starts
// without a suite file unless it writes one.
class SettingsModelTest : public testing::Test {
protected:
    // Reads the file itself, not the model, to show what is really stored. A missing file counts
    // as an empty object; text that is not JSON gives a discarded value, as exceptions are turned
    // off in the parse call.
    Json suiteObject() const {
        QFile file(tarvo::test::sharedSuiteFile());
        if (!file.open(QIODevice::ReadOnly)) {
            return Json::object();
        }
        return Json::parse(file.readAll().toStdString(), nullptr, false);
    }

    // Has to be in place before a suite path is asked for, which holds because fixture members are
    // built before the test body runs.
    tarvo::test::TempXdg xdg;
    FakeLaunchAtLogin launchAtLogin;
};

// Reading a default does not store it: after the first start the file holds just the two keys that
// the migration writes.
TEST_F(SettingsModelTest, FirstStartWithAnEmptySuite) {
    SettingsModel model(launchAtLogin);
    EXPECT_TRUE(model.isSoundOn());
    EXPECT_EQ(model.postCaptureAction(), PostCaptureAction::openBrowser);
    EXPECT_EQ(model.defaultVideoCaptureMode(), DefaultCaptureMode::quick);
    EXPECT_EQ(model.defaultStillCaptureMode(), DefaultCaptureMode::quick);
    EXPECT_EQ(model.clipboardCopyMode(), ClipboardCopyMode::normal);
    EXPECT_FALSE(model.allowHighQualityUpload());
    EXPECT_FALSE(model.sRGBmodeEnabled());
    EXPECT_EQ(model.maxFrameRate(), 30);
    EXPECT_EQ(model.videoRecordingDurationSec(), 600);
    EXPECT_EQ(model.appVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(suiteObject(), Json({{"postCaptureAction", "openBrowser"}, {"migrationVersion", 1}}));
}

// Each bad value falls back by itself and leaves its neighbours alone. "ShowPopup" and "Studio"
// fail on their capital letter, 2 is not text, "60" is not a number and 0 is not a boolean, so
// sound stays on. The stored version 1 keeps the migration from replacing postCaptureAction before
// it is read.
TEST_F(SettingsModelTest, StoredValuesOfTheWrongShapeReadAsDefaults) {
    tarvo::test::writeSharedSuite(R"({"postCaptureAction": "ShowPopup", "clipboardCopyMode": 2,
                   "defaultStillCaptureMode": "Studio", "defaultVideoCaptureMode": "studio",
                   "maxFrameRate": "60", "videoRecordingDurationSec": 5000, "isSoundOn": 0,
                   "sRGBmodeEnabled": true, "migrationVersion": 1})");
    SettingsModel model(launchAtLogin);
    EXPECT_EQ(model.postCaptureAction(), PostCaptureAction::openBrowser);
    EXPECT_EQ(model.clipboardCopyMode(), ClipboardCopyMode::normal);
    EXPECT_EQ(model.defaultStillCaptureMode(), DefaultCaptureMode::quick);
    EXPECT_EQ(model.defaultVideoCaptureMode(), DefaultCaptureMode::studio);
    EXPECT_EQ(model.maxFrameRate(), 30);
    EXPECT_EQ(model.videoRecordingDurationSec(), 5000);
    EXPECT_TRUE(model.isSoundOn());
    EXPECT_TRUE(model.sRGBmodeEnabled());
}

// The expected action is checked twice, in the model and in the file it leaves behind.
struct MigrationCase {
    const char* name;
    const char* suite;
    PostCaptureAction expected;
};

// An unmigrated suite with the legacy switch loses its stored action to it: false becomes
// showPopup, while true and even the text "no" become openBrowser. Without the switch a stored
// action is kept, whatever the version says, and a missing one is filled in with openBrowser.
// Versions 0 and lower, or of the wrong type, do not count as migrated.
TEST_F(SettingsModelTest, MigrationCarriesTheLegacySwitchOverOnce) {
    const MigrationCase cases[] = {
        {"legacy false", R"({"shouldOpenBrowser": false, "postCaptureAction": "doNothing"})",
         PostCaptureAction::showPopup},
        {"legacy true", R"({"shouldOpenBrowser": true, "postCaptureAction": "doNothing"})",
         PostCaptureAction::openBrowser},
        {"legacy text", R"({"shouldOpenBrowser": "no", "postCaptureAction": "doNothing"})",
         PostCaptureAction::openBrowser},
        {"only the popover key", R"({"shouldShowUploadedPopover": false})", PostCaptureAction::openBrowser},
        {"version 3 keeps the choice", R"({"migrationVersion": 3, "postCaptureAction": "doNothing"})",
         PostCaptureAction::doNothing},
        {"version 0 without legacy keeps the choice", R"({"migrationVersion": 0, "postCaptureAction": "doNothing"})",
         PostCaptureAction::doNothing},
        {"negative version without legacy keeps the choice",
         R"({"migrationVersion": -1, "postCaptureAction": "showPopup"})", PostCaptureAction::showPopup},
        {"text version without legacy keeps the choice",
         R"({"migrationVersion": "1", "postCaptureAction": "doNothing"})", PostCaptureAction::doNothing},
        {"version 0 with legacy false migrates",
         R"({"migrationVersion": 0, "shouldOpenBrowser": false, "postCaptureAction": "doNothing"})",
         PostCaptureAction::showPopup},
    };
    for (const MigrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole file, so the outcome of the case before cannot leak into this one.
        tarvo::test::writeSharedSuite(c.suite);
        SettingsModel model(launchAtLogin);
        EXPECT_EQ(model.postCaptureAction(), c.expected);
        const Json stored = suiteObject();
        EXPECT_EQ(stored.value("postCaptureAction", ""), rawValue(c.expected).toStdString());
        // The null default makes a missing version fail the comparison instead of throwing.
        EXPECT_EQ(stored.value("migrationVersion", Json()), Json(1));
        EXPECT_FALSE(stored.contains("shouldOpenBrowser"));
        EXPECT_FALSE(stored.contains("shouldShowUploadedPopover"));
    }
}

// With version 3 the legacy switch is neither applied nor removed, and no postCaptureAction is
// added. Only the version changes, down from 3 to 1, so the number marks that a migration took
// place and does not grow.
TEST_F(SettingsModelTest, MigratedSuiteIsOnlyStampedAgain) {
    tarvo::test::writeSharedSuite(R"({"migrationVersion": 3, "shouldOpenBrowser": false, "isMicOn": true})");
    SettingsModel model(launchAtLogin);
    EXPECT_EQ(suiteObject(), Json({{"migrationVersion", 1}, {"shouldOpenBrowser", false}, {"isMicOn", true}}));
}

TEST_F(SettingsModelTest, ChangesAreWrittenThroughAndAnnounced) {
    SettingsModel model(launchAtLogin);
    QSignalSpy soundSpy(&model, &SettingsModel::isSoundOnChanged);
    QSignalSpy actionSpy(&model, &SettingsModel::postCaptureActionChanged);

    model.setIsSoundOn(false);
    // The same value again must not be announced a second time, hence the count of 1 below.
    model.setIsSoundOn(false);
    model.setPostCaptureAction(PostCaptureAction::doNothing);
    model.setClipboardCopyMode(ClipboardCopyMode::none);
    model.setDefaultStillCaptureMode(DefaultCaptureMode::studio);
    model.setAllowHighQualityUpload(true);
    model.setSRGBmodeEnabled(true);
    model.setMaxFrameRate(60);
    model.setVideoRecordingDurationSec(5000);

    EXPECT_EQ(soundSpy.count(), 1);
    EXPECT_EQ(actionSpy.count(), 1);
    // No save call comes between the setters and this read, so each setter must have finished its
    // write when it returns.
    const Json stored = suiteObject();
    EXPECT_EQ(stored["isSoundOn"], Json(false));
    EXPECT_EQ(stored["postCaptureAction"], Json("doNothing"));
    EXPECT_EQ(stored["clipboardCopyMode"], Json("none"));
    EXPECT_EQ(stored["defaultStillCaptureMode"], Json("studio"));
    EXPECT_EQ(stored["allowHighQualityUpload"], Json(true));
    EXPECT_EQ(stored["sRGBmodeEnabled"], Json(true));
    EXPECT_EQ(stored["maxFrameRate"], Json(60));
    EXPECT_EQ(stored["videoRecordingDurationSec"], Json(5000));

    // The first model is still alive, so these values can only have come through the file.
    const SettingsModel reread(launchAtLogin);
    EXPECT_FALSE(reread.isSoundOn());
    EXPECT_EQ(reread.clipboardCopyMode(), ClipboardCopyMode::none);
    EXPECT_EQ(reread.maxFrameRate(), 60);
}

// Guards against a detour through 32 bits or floating point. Cut to 32 bits, 4294967301 (2^32 + 5)
// would read as 5 and -2147483649 as 2147483647. A value that does not fit in 64 bits, or is not a
// JSON integer, gives the default and is not clamped or rounded.
TEST_F(SettingsModelTest, IntegerSettingsAreWholeSixtyFourBitValuesReadAndWrittenAsStored) {
    constexpr qint64 kFrameRateDefault = 30;
    constexpr qint64 kDurationDefault = 600;
    // The smallest value is taken from numeric_limits because C++ reads the minus sign as an
    // operator on 9223372036854775808, which does not fit the signed type.
    const struct {
        const char* stored;              // JSON text, the same for both keys
        std::optional<qint64> expected;  // none: the key's default
    } cases[] = {
        {"2147483647", 2147483647LL},          {"2147483648", 2147483648LL},
        {"4294967301", 4294967301LL},          {"9223372036854775807", 9223372036854775807LL},
        {"-2147483649", -2147483649LL},        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},  // beyond 64 bits
        {"2147483648.0", std::nullopt},         // a number, but not an integer
        {"\"2147483648\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The text is spliced in unquoted so that its JSON type is kept: 2147483648.0 arrives as a
        // floating-point number, and only the case with its own quotes arrives as text.
        const QByteArray suite = QByteArray(R"({"migrationVersion": 1, "maxFrameRate": )") + c.stored +
                                 R"(, "videoRecordingDurationSec": )" + c.stored + "}";
        tarvo::test::writeSharedSuite(suite);
        const SettingsModel model(launchAtLogin);
        EXPECT_EQ(model.maxFrameRate(), c.expected.value_or(kFrameRateDefault));
        EXPECT_EQ(model.videoRecordingDurationSec(), c.expected.value_or(kDurationDefault));
        const Json stored = suiteObject();
        EXPECT_EQ(stored["maxFrameRate"], Json::parse(c.stored)) << "reading changes nothing stored";
    }

    // The last case left text under both keys, so the duration starts at its default of 600 and
    // the setter below is a real change.
    SettingsModel model(launchAtLogin);
    QSignalSpy changes(&model, &SettingsModel::videoRecordingDurationSecChanged);
    // The cast must come before the shift, because shifting a 32-bit int by 40 is undefined.
    model.setMaxFrameRate(qint64(1) << 40);
    model.setVideoRecordingDurationSec((qint64(1) << 32) + 1);
    ASSERT_EQ(changes.count(), 1);
    // The signal must carry the full width too; cut to 32 bits, 2^32 + 1 would arrive as 1.
    EXPECT_EQ(changes.front().front().value<qint64>(), (qint64(1) << 32) + 1);
    const Json stored = suiteObject();
    EXPECT_EQ(stored["maxFrameRate"], Json(std::int64_t(1) << 40));
    // Written as a floating-point number it would read back as the default, like 2147483648.0
    // above.
    EXPECT_TRUE(stored["videoRecordingDurationSec"].is_number_integer());
    EXPECT_EQ(SettingsModel(launchAtLogin).videoRecordingDurationSec(), (qint64(1) << 32) + 1);
}

// The suite also holds keys this model has no setter for in these tests. A write must change its
// own key inside the stored object and not rebuild the file from the model's settings.
TEST_F(SettingsModelTest, RecorderKeysSurviveTheMenusWrites) {
    tarvo::test::writeSharedSuite(R"({"isMicOn": true, "isTarvoVideoFirstLaunch": false, "migrationVersion": 1})");
    SettingsModel model(launchAtLogin);
    model.setMaxFrameRate(24);
    const Json stored = suiteObject();
    EXPECT_EQ(stored["isMicOn"], Json(true));
    EXPECT_EQ(stored["isTarvoVideoFirstLaunch"], Json(false));
}

// The switch starts from the registration, and setting it sends one request. A refusal is not
// reported back to the model, so the model and the registration may differ until a new model asks
// again.
TEST_F(SettingsModelTest, LaunchAtLoginSwitchAsksTheRegistration) {
    launchAtLogin.registered = true;
    SettingsModel model(launchAtLogin);
    EXPECT_TRUE(model.shouldLaunchAtLogin());

    launchAtLogin.accepts = false;
    model.setShouldLaunchAtLogin(false);
    EXPECT_EQ(launchAtLogin.requests, std::vector<bool>{false});
    EXPECT_FALSE(model.shouldLaunchAtLogin());                        // the switch stays where the user put it
    EXPECT_TRUE(SettingsModel(launchAtLogin).shouldLaunchAtLogin());  // and the next start shows the old state
}

// The closing brace is missing, so the whole text is unusable and sound reads as on although the
// text says false. The later change lives in memory only. Neither the migration at construction
// nor the setter may write, as that would destroy what a user could still repair; the bytes are
// compared exactly.
TEST_F(SettingsModelTest, UnreadableSuiteGivesDefaultsAndIsNeverOverwritten) {
    tarvo::test::writeSharedSuite("{\"isSoundOn\": false,");
    SettingsModel model(launchAtLogin);
    EXPECT_TRUE(model.isSoundOn());
    model.setIsSoundOn(false);
    EXPECT_FALSE(model.isSoundOn());
    QFile file(tarvo::test::sharedSuiteFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\"isSoundOn\": false,"));
}

// Raw values are the stored spelling, so renaming one would orphan settings already on disk. The
// lookup is case-sensitive and gives nothing for an unknown text, which leaves the caller to pick
// the default.
TEST(SettingsEnumsTest, RawValuesAndTitles) {
    EXPECT_EQ(rawValue(PostCaptureAction::showPopup), QStringLiteral("showPopup"));
    EXPECT_EQ(rawValue(ClipboardCopyMode::directLink), QStringLiteral("directLink"));
    EXPECT_EQ(rawValue(DefaultCaptureMode::studio), QStringLiteral("studio"));
    EXPECT_EQ(postCaptureActionFromRaw(QStringLiteral("ShowPopup")), std::nullopt);
    // This choice has no title, so code that lists the modes has to expect an empty text.
    EXPECT_EQ(localizedTitle(ClipboardCopyMode::none), QString());
    EXPECT_FALSE(localizedTitle(ClipboardCopyMode::normal).isEmpty());
    EXPECT_EQ(localizedTitle(DefaultCaptureMode::quick), localizedTitle(DefaultCaptureMode::quick));
}

}  // namespace
