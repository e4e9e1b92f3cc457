/*
 * Checks how the recorder's settings helper turns the JSON kept in a suite file into usable
 * values, and what it writes back. The tests put raw JSON on disk, call the static getters and
 * setters, then read the same file through a separate plat::Defaults, so a value is judged both as
 * the helper answers it and as it is stored. The file is the state they share: a getter may write
 * to it, as the frame rate does, so the order of reads and checks matters. googletest builds a new
 * fixture for each test.
 */
#include "video/shell/UserDefaultsHelper.h"

#include "platform/core/Defaults.h"
#include "platform/core/Paths.h"
#include "tests/support/TempXdg.h"
#include "video/shell/Constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using plat::Json;
using tarvo::video::UserDefaultsHelper;

class UserDefaultsHelperTest : public testing::Test {
protected:
    // Asks for the path at each call, so no path is kept from before xdg was constructed.
    QString suiteFile() const { return plat::Paths::suiteDefaultsFile(tarvo::video::Constants::suitName()); }

    // Replaces the whole suite with this JSON text.
    void writeSuite(const QByteArray& json) const {
        // QFile does not create missing folders, so the open below would fail where the suite's
        // folder does not exist yet.
        QDir().mkpath(QFileInfo(suiteFile()).absolutePath());
        QFile file(suiteFile());
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file object closes at the end of the function, which flushes the text before the
        // caller reads the suite.
        file.write(json);
    }

    // Returns a new object per check, so no check depends on what an earlier object held.
    plat::Defaults suite() const { return plat::Defaults(suiteFile()); }

    tarvo::test::TempXdg xdg;
};

TEST_F(UserDefaultsHelperTest, EmptySuiteAnswersFallbacksAndSeedsTheFrameRate) {
    EXPECT_TRUE(UserDefaultsHelper::shouldCopyUrl());
    EXPECT_TRUE(UserDefaultsHelper::shouldOpenBrowser());
    EXPECT_TRUE(UserDefaultsHelper::isSoundOn());
    EXPECT_TRUE(UserDefaultsHelper::isTarvoFirstLaunch());
    EXPECT_FALSE(UserDefaultsHelper::isMicOn());
    EXPECT_FALSE(UserDefaultsHelper::isSystemAudioOn());
    EXPECT_EQ(UserDefaultsHelper::videoRecordingDurationSec(), 600);
    EXPECT_EQ(UserDefaultsHelper::maxFrameRate(), 30);
    // The read above stored the rate: the test writes nothing itself, yet the key now holds 30.
    EXPECT_EQ(suite().value(QStringLiteral("maxFrameRate")), Json(30));
}

TEST_F(UserDefaultsHelperTest, UnreadableSuiteAnswersFallbacksAndIsLeftAlone) {
    writeSuite("{not json");
    EXPECT_TRUE(UserDefaultsHelper::shouldCopyUrl());
    EXPECT_TRUE(UserDefaultsHelper::shouldOpenBrowser());
    EXPECT_TRUE(UserDefaultsHelper::isSoundOn());
    EXPECT_FALSE(UserDefaultsHelper::isMicOn());
    EXPECT_EQ(UserDefaultsHelper::videoRecordingDurationSec(), 600);
    EXPECT_EQ(UserDefaultsHelper::maxFrameRate(), 30);
    // A setter must not replace text it cannot parse: the value set here is dropped, the getter
    // still answers the fallback, and the bytes compared below are the original ones. The same
    // comparison shows that reading the frame rate seeded nothing.
    UserDefaultsHelper::setIsMicOn(true);
    EXPECT_FALSE(UserDefaultsHelper::isMicOn());
    QFile file(suiteFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{not json"));
}

// One table serves switches and numbers alike because results are held as int, with false as 0 and
// true as 1.
struct StoredCase {
    const char* key;
    const char* stored;  // JSON text
    int (*read)();
    int expected;
};

// These wrappers give the getters one signature: a pointer to a function returning bool does not
// convert to int (*)().
int copyUrl() { return UserDefaultsHelper::shouldCopyUrl(); }
int openBrowser() { return UserDefaultsHelper::shouldOpenBrowser(); }
int soundOn() { return UserDefaultsHelper::isSoundOn(); }
int duration() { return UserDefaultsHelper::videoRecordingDurationSec(); }
int frameRate() { return UserDefaultsHelper::maxFrameRate(); }
int micOn() { return UserDefaultsHelper::isMicOn(); }

TEST_F(UserDefaultsHelperTest, StoredValuesMapClampAndFallBack) {
    // String matches are case-sensitive, and a value of the wrong type gives the fallback, except
    // for the frame rate, which gives 1. Durations are held to 1–600 and rates to 1–120, judged
    // before any narrowing to 32 bits: 4294967297 would wrap to 1 but must give 120, and
    // -2147483649 would wrap to a large positive number but must give 1. Fractions differ too:
    // 29.9 as a rate is cut to 29, while 60.5 as a duration falls back to 600.
    const StoredCase cases[] = {
        {"clipboardCopyMode", "\"none\"", copyUrl, false},
        {"clipboardCopyMode", "\"normal\"", copyUrl, true},
        {"clipboardCopyMode", "\"directLink\"", copyUrl, true},
        {"clipboardCopyMode", "\"DirectLink\"", copyUrl, false},
        {"clipboardCopyMode", "5", copyUrl, true},
        {"postCaptureAction", "\"openBrowser\"", openBrowser, true},
        {"postCaptureAction", "\"showPopup\"", openBrowser, false},
        {"postCaptureAction", "\"doNothing\"", openBrowser, false},
        {"postCaptureAction", "false", openBrowser, true},
        {"isSoundOn", "false", soundOn, false},
        {"isSoundOn", "\"no\"", soundOn, true},
        {"isSoundOn", "0", soundOn, true},
        {"isMicOn", "true", micOn, true},
        {"isMicOn", "1", micOn, false},
        {"videoRecordingDurationSec", "0", duration, 1},
        {"videoRecordingDurationSec", "-30", duration, 1},
        {"videoRecordingDurationSec", "599", duration, 599},
        {"videoRecordingDurationSec", "900", duration, 600},
        {"videoRecordingDurationSec", "\"60\"", duration, 600},
        {"videoRecordingDurationSec", "60.5", duration, 600},
        {"videoRecordingDurationSec", "2147483648", duration, 600},
        {"videoRecordingDurationSec", "-2147483649", duration, 1},
        {"maxFrameRate", "0", frameRate, 1},
        {"maxFrameRate", "1", frameRate, 1},
        {"maxFrameRate", "2", frameRate, 2},
        {"maxFrameRate", "60", frameRate, 60},
        {"maxFrameRate", "240", frameRate, 120},
        {"maxFrameRate", "4294967297", frameRate, 120},
        {"maxFrameRate", "29.9", frameRate, 29},
        {"maxFrameRate", "\"60\"", frameRate, 1},
        {"maxFrameRate", "null", frameRate, 1},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        // Rewrites the whole suite, so a case sees its own key and nothing left by the one before.
        writeSuite(QByteArray("{\"") + c.key + "\": " + c.stored + "}");
        EXPECT_EQ(c.read(), c.expected);
    }
}

TEST_F(UserDefaultsHelperTest, FrameRateSeedKeepsAStoredValueOfAnotherType) {
    writeSuite("{\"maxFrameRate\": \"fast\", \"isSoundOn\": false}");
    // The seed is for an absent key. "fast" is present, so it reads as 1 but stays stored, and the
    // neighbouring key survives.
    EXPECT_EQ(UserDefaultsHelper::maxFrameRate(), 1);
    EXPECT_EQ(suite().value(QStringLiteral("maxFrameRate")), Json("fast"));
    EXPECT_EQ(suite().boolValue(QStringLiteral("isSoundOn")), false);
}

TEST_F(UserDefaultsHelperTest, RecorderKeysAreWrittenBesideMenuKeys) {
    writeSuite("{\"postCaptureAction\": \"showPopup\"}");
    UserDefaultsHelper::setIsTarvoFirstLaunch(false);
    UserDefaultsHelper::setIsMicOn(true);
    UserDefaultsHelper::setIsSystemAudioOn(true);
    EXPECT_FALSE(UserDefaultsHelper::isTarvoFirstLaunch());
    EXPECT_TRUE(UserDefaultsHelper::isMicOn());
    EXPECT_TRUE(UserDefaultsHelper::isSystemAudioOn());
    // The stored key has a different name from the getter, so this checks the file itself.
    EXPECT_EQ(suite().boolValue(QStringLiteral("isTarvoVideoFirstLaunch")), false);
    EXPECT_EQ(suite().stringValue(QStringLiteral("postCaptureAction")), QStringLiteral("showPopup"));
}

TEST_F(UserDefaultsHelperTest, ReadsSeeAChangeMadeMeanwhile) {
    EXPECT_TRUE(UserDefaultsHelper::isSoundOn());
    // Writes through a separate object. A helper that remembered its first answer, the fallback
    // true, would fail the next check.
    suite().setBool(QStringLiteral("isSoundOn"), false);
    EXPECT_FALSE(UserDefaultsHelper::isSoundOn());
}

}  // namespace
