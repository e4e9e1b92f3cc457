// The update check's rules: when it checks, how the delegate ends the process, and what the
// driver shows and keeps for each update found.
#include "tests/support/LogCapture.h"
#include "tests/video/shell/SessionFakes.h"
#include "video/shell/UpdateController.h"
#include "video/shell/UpdateDriver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using plat::UpdateUserChoice;
using tarvo::test::LogCapture;
using tarvo::test::ScriptedAlerts;
using tarvo::video::SoftwareUpdateController;
using tarvo::video::UpdateDriver;

// An updater that reports what the controller asked of it.
class FakeUpdater : public plat::Updater {
public:
    std::optional<plat::UpdateError> start() override {
        ++starts;
        return startError;
    }
    void checkForUpdates() override { ++checks; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck; }

    std::optional<QDateTime> lastCheck;
    std::optional<plat::UpdateError> startError;
    int starts = 0;
    int checks = 0;
};

class UpdateControllerTest : public ::testing::Test {
protected:
    std::shared_ptr<SoftwareUpdateController> makeController() {
        SoftwareUpdateController::Dependencies dependencies;
        dependencies.defaults = defaults_;
        dependencies.terminate = [this] { ++terminations_; };
        dependencies.now = [this] { return now_; };
        dependencies.driver = std::make_shared<UpdateDriver>(std::make_shared<ScriptedAlerts>(), defaults_,
                                                             QStringLiteral("3.2.1"), dependencies.terminate);
        dependencies.makeUpdater = [this](std::shared_ptr<plat::UpdateUserDriver>,
                                          std::weak_ptr<plat::UpdaterDelegate> delegate) {
            delegate_ = delegate;
            auto updater = std::make_unique<FakeUpdater>();
            updater->lastCheck = lastCheck_;
            updater->startError = startError_;
            updater_ = updater.get();
            ++updatersMade_;
            return updater;
        };
        return std::make_shared<SoftwareUpdateController>(std::move(dependencies));
    }

    QTemporaryDir dir_;
    std::shared_ptr<plat::Defaults> defaults_ =
        std::make_shared<plat::Defaults>(dir_.filePath(QStringLiteral("com.tarvo.gif.json")));
    const QDateTime now_ = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    std::optional<QDateTime> lastCheck_;
    std::optional<plat::UpdateError> startError_;
    FakeUpdater* updater_ = nullptr;
    int updatersMade_ = 0;
    std::weak_ptr<plat::UpdaterDelegate> delegate_;
    int terminations_ = 0;
    LogCapture log_;
};

TEST_F(UpdateControllerTest, ChecksOnlyWhenTheLastCheckIsTwelveHoursOld) {
    const struct {
        const char* name;
        std::optional<QDateTime> lastCheck;
        bool checks;
    } cases[] = {
        {"11 hours ago", now_.addSecs(-11 * 3600), false}, {"exactly 12 hours ago", now_.addSecs(-12 * 3600), false},
        {"13 hours ago", now_.addSecs(-13 * 3600), true},  {"never", std::nullopt, true},
        {"a day from now", now_.addSecs(24 * 3600), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        terminations_ = 0;
        lastCheck_ = c.lastCheck;
        LogCapture log;
        const auto controller = makeController();
        controller->checkForUpdate();

        EXPECT_EQ(updater_->starts, c.checks ? 1 : 0);
        EXPECT_EQ(updater_->checks, c.checks ? 1 : 0);
        // A check leaves the process to the update session; no check ends it at once.
        EXPECT_EQ(terminations_, c.checks ? 0 : 1);
        EXPECT_EQ(log.contains(QStringLiteral("UPDATER WILL NOT CHECK FOR UPDATES")), !c.checks);
        EXPECT_EQ(log.contains(QStringLiteral("UPDATER CHECK FOR UPDATE")), c.checks);
        EXPECT_EQ(log.contains(QStringLiteral("UPDATER VALID UNTIL:")), c.lastCheck.has_value());
        if (!c.lastCheck) {
            EXPECT_TRUE(log.all().contains(QStringLiteral("UPDATER LAST CHECKED: ")));
        }
    }
}

TEST_F(UpdateControllerTest, FeedAddressInTheDefaultsIsRemovedAndAStartFailureStillChecks) {
    defaults_->setString(plat::SoftwareUpdater::kFeedURLKey, QStringLiteral("https://elsewhere.example/feed.json"));
    startError_ = plat::UpdateError{plat::UpdateError::Code::notStarted, QStringLiteral("no key")};
    const auto controller = makeController();
    controller->checkForUpdate();

    EXPECT_FALSE(defaults_->contains(plat::SoftwareUpdater::kFeedURLKey));
    EXPECT_TRUE(log_.all().contains(QStringLiteral("UPDATER COULD NOT START: no key")));
    EXPECT_EQ(updater_->checks, 1);
    EXPECT_EQ(terminations_, 0);
}

// The updater remembers what it installed; a second check in the same process must ask that one.
TEST_F(UpdateControllerTest, EveryCheckOfAProcessUsesItsOneUpdater) {
    const auto controller = makeController();
    controller->checkForUpdate();
    controller->checkForUpdate();
    EXPECT_EQ(updatersMade_, 1);
    EXPECT_EQ(updater_->checks, 2);
}

TEST_F(UpdateControllerTest, DelegateLogsItsNewsAndAnAbortEndsTheProcess) {
    const auto controller = makeController();
    controller->checkForUpdate();
    const auto delegate = delegate_.lock();
    ASSERT_EQ(delegate, controller);

    EXPECT_FALSE(delegate->updaterShouldRelaunchApplication());
    plat::UpdateItem item;
    item.displayVersion = QStringLiteral("3.4");
    delegate->didFindValidUpdate(item);
    delegate->didNotFindUpdate({plat::UpdateError::Code::noUpdate, QStringLiteral("up to date")});
    EXPECT_EQ(terminations_, 0);
    delegate->didAbortWithError({plat::UpdateError::Code::notStarted, QStringLiteral("not started")});
    EXPECT_EQ(terminations_, 1);
    EXPECT_TRUE(log_.all().contains(QStringLiteral("UPDATER UPDATE FOUND: 3.4")));
    EXPECT_TRUE(log_.all().contains(QStringLiteral("UPDATER NO UPDATE FOUND: up to date")));
    EXPECT_TRUE(log_.all().contains(QStringLiteral("UPDATER ABORT WITH ERROR: not started")));
}

class UpdateDriverTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    std::shared_ptr<plat::Defaults> defaults_ =
        std::make_shared<plat::Defaults>(dir_.filePath(QStringLiteral("com.tarvo.gif.json")));
    int terminations_ = 0;
};

TEST_F(UpdateDriverTest, UpdateFoundFollowsTheSkipAndMajorUpgradeRules) {
    constexpr int noAlert = -2;
    const struct {
        const char* name;
        const char* running;
        const char* update;
        std::optional<QString> skipVersion;
        int answer;  // the button pressed; noAlert when no alert may be shown
        qsizetype buttons;
        UpdateUserChoice reply;
        std::optional<QString> storedAfter;
        const char* logLine;
        // The version the updater measures the update against, when it is not the running one
        // (an update it installed earlier): the alert's major rule and text follow it.
        const char* current = nullptr;
    } cases[] = {
        {"skipped minor update", "3.2.1", "3.4.0", "3.4.0", noAlert, 0, UpdateUserChoice::dismiss, "3.4.0",
         "UPDATE DRIVER SKIPPED VERSION"},
        {"skipped major update", "3.2.1", "4.0.0", "4.0.0", UpdateDriver::remindMeLater, 2, UpdateUserChoice::dismiss,
         "4.0.0", "UPDATE DRIVER USER CANCELED"},
        {"skip chosen", "3.2.1", "3.4.0", std::nullopt, UpdateDriver::skipThisVersion, 3, UpdateUserChoice::dismiss,
         "3.4.0", "UPDATE DRIVER USER SKIPPED"},
        {"another version skipped", "3.2.1", "3.4.0", "3.3.0", UpdateDriver::remindMeLater, 3,
         UpdateUserChoice::dismiss, "3.3.0", "UPDATE DRIVER USER CANCELED"},
        {"install chosen", "3.2.1", "3.4.0", std::nullopt, UpdateDriver::installUpdate, 3, UpdateUserChoice::install,
         std::nullopt, "UPDATE DRIVER USER ACCEPTED"},
        {"alert closed", "3.2.1", "3.4.0", std::nullopt, plat::AlertPresenter::noButton, 3, UpdateUserChoice::dismiss,
         std::nullopt, "UPDATE DRIVER USER CANCELED"},
        {"running version without a major number", "beta", "3.4.0", "3.4.0", UpdateDriver::remindMeLater, 2,
         UpdateUserChoice::dismiss, "3.4.0", "UPDATE DRIVER USER CANCELED"},
        {"update without a major number", "3.2.1", "x.1", "x.1", UpdateDriver::installUpdate, 2,
         UpdateUserChoice::install, "x.1", "UPDATE DRIVER USER ACCEPTED"},
        {"minor update over an installed major one", "3.2.1", "4.1.0", std::nullopt, UpdateDriver::remindMeLater, 3,
         UpdateUserChoice::dismiss, std::nullopt, "UPDATE DRIVER USER CANCELED", "4.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults_->remove(UpdateDriver::kSkipVersionKey);
        if (c.skipVersion) {
            defaults_->setString(UpdateDriver::kSkipVersionKey, *c.skipVersion);
        }
        const auto alerts = std::make_shared<ScriptedAlerts>(std::vector<int>{c.answer});
        UpdateDriver driver(alerts, defaults_, QString::fromUtf8(c.running), [this] { ++terminations_; });
        LogCapture log;
        plat::UpdateItem item;
        item.version = QString::fromUtf8(c.update);
        plat::UpdateState state;
        state.currentVersion = QString::fromUtf8(c.current);
        std::optional<UpdateUserChoice> reply;
        driver.showUpdateFound(item, state, [&reply](UpdateUserChoice choice) { reply = choice; });

        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(defaults_->stringValue(UpdateDriver::kSkipVersionKey), c.storedAfter);
        EXPECT_TRUE(log.all().contains(QString::fromUtf8(c.logLine)));
        if (c.answer == noAlert) {
            EXPECT_TRUE(alerts->requests.empty());
            continue;
        }
        ASSERT_EQ(alerts->requests.size(), 1u);
        const plat::AlertRequest& alert = alerts->requests.front();
        EXPECT_EQ(alert.messageText, QStringLiteral("A new version of Tarvo is Available!"));
        EXPECT_EQ(
            alert.informativeText,
            QStringLiteral("Tarvo Video %1 is out. You have %2.").arg(c.update, c.current ? c.current : c.running));
        QStringList buttons{QStringLiteral("Install Update"), QStringLiteral("Remind Me Later"),
                            QStringLiteral("Skip This Version")};
        EXPECT_EQ(alert.buttons, buttons.mid(0, c.buttons));
        EXPECT_EQ(alert.defaultButton, UpdateDriver::installUpdate);
    }
    EXPECT_EQ(terminations_, 0);
}

TEST_F(UpdateDriverTest, OtherStepsAreAnsweredWithoutAWindowAndTheDismissEndsTheProcess) {
    const auto alerts = std::make_shared<ScriptedAlerts>();
    UpdateDriver driver(alerts, defaults_, QStringLiteral("3.2.1"), [this] { ++terminations_; });
    LogCapture log;

    std::optional<plat::UpdatePermissionResponse> permission;
    driver.showUpdatePermissionRequest([&](const plat::UpdatePermissionResponse& r) { permission = r; });
    ASSERT_TRUE(permission);
    EXPECT_TRUE(permission->automaticUpdateChecks);
    EXPECT_FALSE(permission->sendSystemProfile);

    driver.showUserInitiatedUpdateCheck([] {});
    int acknowledgements = 0;
    driver.showUpdateNotFound({plat::UpdateError::Code::noUpdate, QStringLiteral("none")}, [&] { ++acknowledgements; });
    driver.showUpdaterError({plat::UpdateError::Code::downloadFailed, QStringLiteral("timed out")},
                            [&] { ++acknowledgements; });
    driver.showInstallingUpdate(false, [&] { ++acknowledgements; });
    std::optional<UpdateUserChoice> ready;
    driver.showReadyToInstallAndRelaunch([&](UpdateUserChoice choice) { ready = choice; });
    EXPECT_EQ(acknowledgements, 3);
    EXPECT_EQ(ready, UpdateUserChoice::install);
    EXPECT_EQ(terminations_, 0);

    driver.dismissUpdateInstallation();
    EXPECT_EQ(terminations_, 1);
    EXPECT_TRUE(alerts->requests.empty());
    EXPECT_EQ(log.all(), (QStringList{"UPDATE DRIVER BEGIN UPDATE", "UPDATE DRIVER NOT FOUND: none",
                                      "UPDATE DRIVER ERROR: timed out", "UPDATE DRIVER READY FOR UPDATE",
                                      "UPDATE DRIVER FINISHED"}));
}

// The copy that installed an update goes on running the old version until it ends: the user is
// told before the session ends that the new one runs from the next start.
TEST_F(UpdateDriverTest, InstalledUpdateIsAnnouncedForTheNextStart) {
    const auto alerts = std::make_shared<ScriptedAlerts>(std::vector<int>{UpdateDriver::installUpdate, 0});
    UpdateDriver driver(alerts, defaults_, QStringLiteral("3.2.1"), [this] { ++terminations_; });
    plat::UpdateItem item;
    item.version = QStringLiteral("3.4.0");
    item.displayVersion = QStringLiteral("3.4");
    driver.showUpdateFound(item, {}, [](UpdateUserChoice) {});
    std::size_t alertsBeforeAcknowledgement = 0;
    driver.showUpdateInstalledAndRelaunched(false, [&] { alertsBeforeAcknowledgement = alerts->requests.size(); });

    ASSERT_EQ(alertsBeforeAcknowledgement, 2u);
    const plat::AlertRequest& installed = alerts->requests.back();
    EXPECT_EQ(installed.messageText, QStringLiteral("Tarvo Video 3.4 is installed."));
    EXPECT_EQ(installed.informativeText, QStringLiteral("It takes effect the next time Tarvo Video starts."));
    EXPECT_EQ(installed.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(installed.defaultButton, 0);
    EXPECT_EQ(installed.escapeButton, 0);
    EXPECT_EQ(terminations_, 0);
}

}  // namespace
