#include "SessionFakes.h"

#include "tests/support/TempXdg.h"
#include "video/shell/TCCHelper.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using tarvo::test::EventLog;
using tarvo::test::ScriptedAlerts;
using tarvo::video::AuthorizationStatus;
using tarvo::video::MediaType;
using tarvo::video::TCCHelper;
using Events = std::vector<std::string>;

const QString kFlag = QStringLiteral("didTCCResetForScreenCapture");

class TCCHelperTest : public testing::Test {
protected:
    void SetUp() override {
        saved_ = TCCHelper::environment();
        TCCHelper::Environment env;
        env.screenCapturePreflight = [this] {
            log.add("preflight");
            return screenAllowed;
        };
        env.screenCaptureRequest = [this] {
            log.add("request");
            return requestAnswer;
        };
        env.authorizationStatus = [this](MediaType media) { return media == MediaType::audio ? microphone : camera; };
        env.requestAccess = [this](MediaType, std::function<void(bool)> completion) {
            log.add("ask the desktop");
            completion(true);
        };
        env.canOpenSettings = [this](MediaType) { return hasSettingsProgram; };
        env.openSettings = [this](MediaType media) {
            log.add(media == MediaType::audio ? "open sound settings" : "open camera settings");
            return true;
        };
        env.resetScreenCapture = [this](const QString& id) { log.add("reset " + id.toStdString()); };
        env.relaunch = [this] {
            log.add("relaunch");
            return relaunchWorks;
        };
        env.terminate = [this] { log.add("terminate"); };
        env.standardDefaults = [this] { return defaults(); };
        env.bundleIdentifier = [this] { return bundleIdentifier; };
        env.alerts = alerts;
        TCCHelper::setEnvironment(env);
    }
    void TearDown() override { TCCHelper::setEnvironment(saved_); }

    plat::Defaults defaults() const { return plat::Defaults(xdg.configHome() + QStringLiteral("/own.json")); }

    // What checkAuthorization answered, and whether it answered once.
    std::vector<bool> check(MediaType media) {
        std::vector<bool> answers;
        TCCHelper::checkAuthorization(media, [&](bool allowed) { answers.push_back(allowed); });
        return answers;
    }

    tarvo::test::TempXdg xdg;
    EventLog log;
    std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
    bool screenAllowed = false;
    bool requestAnswer = false;
    bool relaunchWorks = true;
    bool hasSettingsProgram = true;
    std::optional<QString> bundleIdentifier = QStringLiteral("Com.Tarvo.GIF");
    AuthorizationStatus microphone = AuthorizationStatus::authorized;
    AuthorizationStatus camera = AuthorizationStatus::denied;

private:
    TCCHelper::Environment saved_;
};

TEST_F(TCCHelperTest, AnAllowedScreenTouchesNothing) {
    screenAllowed = true;
    EXPECT_TRUE(TCCHelper::requestScreenCaptureAccess());
    EXPECT_EQ(log.events(), (Events{"preflight"}));
    EXPECT_FALSE(defaults().contains(kFlag));
}

TEST_F(TCCHelperTest, TheFirstRefusalResetsFlagsRelaunchesAndEnds) {
    EXPECT_FALSE(TCCHelper::requestScreenCaptureAccess());
    EXPECT_EQ(log.events(), (Events{"preflight", "reset com.tarvo.gif", "relaunch", "terminate"}));
    EXPECT_EQ(defaults().boolValue(kFlag), true);
}

TEST_F(TCCHelperTest, AFailedRelaunchStillEnds) {
    relaunchWorks = false;
    EXPECT_FALSE(TCCHelper::requestScreenCaptureAccess());
    EXPECT_EQ(log.events().back(), "terminate");
    EXPECT_EQ(defaults().boolValue(kFlag), true);
}

TEST_F(TCCHelperTest, WhereNothingIsRelaunchedTheFlagStillWaitsForTheNextLaunch) {
    auto env = TCCHelper::environment();
    env.relaunch = nullptr;
    TCCHelper::setEnvironment(env);
    EXPECT_FALSE(TCCHelper::requestScreenCaptureAccess());
    EXPECT_EQ(log.events(), (Events{"preflight", "reset com.tarvo.gif", "terminate"}));
    EXPECT_EQ(defaults().boolValue(kFlag), true);
}

TEST_F(TCCHelperTest, TheRelaunchedCopyClearsTheFlagAndAsks) {
    defaults().setBool(kFlag, true);
    for (bool answer : {true, false}) {
        defaults().setBool(kFlag, true);
        requestAnswer = answer;
        EXPECT_EQ(TCCHelper::requestScreenCaptureAccess(), answer);
        EXPECT_EQ(defaults().boolValue(kFlag), false);
    }
    EXPECT_EQ(log.events(), (Events{"preflight", "request", "preflight", "request"}));
}

TEST_F(TCCHelperTest, AFlagThatIsNotABooleanCountsAsUnset) {
    for (const plat::Json& stored : {plat::Json("YES"), plat::Json(1), plat::Json(false)}) {
        defaults().setValue(kFlag, stored);
        EXPECT_FALSE(TCCHelper::requestScreenCaptureAccess());
        EXPECT_EQ(log.events().back(), "terminate") << stored.dump();
        EXPECT_EQ(defaults().boolValue(kFlag), true);
    }
}

TEST_F(TCCHelperTest, WithoutABundleIdentifierItOnlyAsks) {
    bundleIdentifier.reset();
    requestAnswer = true;
    EXPECT_TRUE(TCCHelper::requestScreenCaptureAccess());
    EXPECT_EQ(log.events(), (Events{"preflight", "request"}));
}

TEST_F(TCCHelperTest, AnAuthorizedDeviceNeedsNoAlert) {
    EXPECT_EQ(check(MediaType::audio), std::vector<bool>{true});
    EXPECT_TRUE(alerts->requests.empty());
    EXPECT_TRUE(TCCHelper::isAuthorized(MediaType::audio));
    EXPECT_FALSE(TCCHelper::isAuthorized(MediaType::video));
}

TEST_F(TCCHelperTest, AnUndeterminedDeviceIsAskedFor) {
    microphone = AuthorizationStatus::notDetermined;
    EXPECT_EQ(check(MediaType::audio), std::vector<bool>{true});
    EXPECT_EQ(log.events(), (Events{"ask the desktop"}));
    EXPECT_TRUE(alerts->requests.empty());
}

TEST_F(TCCHelperTest, ADeniedDeviceShowsTheAlertAndConfigureOpensTheSettings) {
    *alerts = ScriptedAlerts({1});
    EXPECT_EQ(check(MediaType::video), std::vector<bool>{false});
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests[0].messageText, TCCHelper::alertMessage(MediaType::video));
    EXPECT_TRUE(alerts->requests[0].messageText.startsWith(QStringLiteral("To use the camera recording")));
    EXPECT_EQ(alerts->requests[0].buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Configure")}));
    EXPECT_EQ(log.events(), (Events{"open camera settings"}));
}

TEST_F(TCCHelperTest, OkOnlyDismisses) {
    microphone = AuthorizationStatus::restricted;
    *alerts = ScriptedAlerts({0});
    EXPECT_EQ(check(MediaType::audio), std::vector<bool>{false});
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_TRUE(alerts->requests[0].messageText.startsWith(QStringLiteral("To use the microphone recording")));
    EXPECT_TRUE(log.events().empty());
}

TEST_F(TCCHelperTest, WithoutASettingsProgramTheAlertOffersOnlyOk) {
    hasSettingsProgram = false;
    *alerts = ScriptedAlerts({1});
    EXPECT_EQ(check(MediaType::video), std::vector<bool>{false});
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(log.events().empty());
}

}  // namespace
