// The application delegate with every member made by a factory that notes its step: the order
// in which Tarvo Menu comes to life, the first-run onboarding, the quit rules and the sign-up
// reminder's action. Offscreen, on a temporary XDG tree.
#include "menu/shell/AppDelegate.h"

#include "DelegateFakes.h"
#include "menu/shell/PlainWindows.h"
#include "menu/shell/SharedSettingStore.h"
#include "tests/support/TempXdg.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using tarvo::menu::AppDelegate;
using tarvo::menu::SharedSettingKey;
using tarvo::test::DelegateLog;

class AppDelegateTest : public testing::Test {
protected:
    std::unique_ptr<AppDelegate> makeDelegate() {
        return std::make_unique<AppDelegate>(tarvo::test::notingDependencies(log, uploads));
    }

    void TearDown() override {
        for (QWidget* window : QApplication::topLevelWidgets()) window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    tarvo::test::TempXdg xdg;
    std::shared_ptr<DelegateLog> log = std::make_shared<DelegateLog>();
    tarvo::menu::UploadListModel uploads{tarvo::test::quietUploadDependencies()};
};

TEST_F(AppDelegateTest, MembersComeToLifeInTheirOrderAndLaunchingFinishesInItsOwn) {
    const auto delegate = makeDelegate();
    EXPECT_EQ(log->steps,
              (QStringList{"launchHelper", "settingsModel", "hotKeyModel", "uploadListModel", "signUpReminderModel",
                           "uploadCountModel", "firstWeekReminderModel", "urlHandler", "openedFilesHandler"}));
    EXPECT_EQ(delegate->statusMenuController(), nullptr) << "no status item before launching has finished";

    log->steps.clear();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(log->steps, (QStringList{"statusMenuController", "configureAnalytics", "showOnboarding", "setReminder"}));
    EXPECT_EQ(delegate->statusMenuController(), log->controller);
}

TEST_F(AppDelegateTest, TheOnboardingShowsOnTheFirstLaunchAsTheStoredValueSays) {
    struct Case {
        const char* name;
        std::optional<plat::Json> stored;
        bool shows;
    };
    const Case cases[] = {
        {"empty suite", std::nullopt, true},   {"the text \"false\"", plat::Json("false"), true},
        {"the number 0", plat::Json(0), true}, {"true", plat::Json(true), true},
        {"false", plat::Json(false), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        tarvo::menu::setSharedSettingValue(SharedSettingKey::isFirstLaunch, test.stored);
        log->onboardingWindowsShown = 0;
        const auto delegate = makeDelegate();
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(log->onboardingWindowsShown, test.shows ? 1 : 0);
        if (test.shows) {
            ASSERT_NE(delegate->onboardingWindows().window(), nullptr);
            EXPECT_TRUE(delegate->onboardingWindows().window()->isVisible());
            EXPECT_TRUE(tarvo::menu::isPlainWindow(*delegate->onboardingWindows().window()));
        }
        EXPECT_EQ(tarvo::menu::sharedSettingValue(SharedSettingKey::isFirstLaunch), plat::Json(false));

        // The next launch shows nothing.
        log->onboardingWindowsShown = 0;
        const auto next = makeDelegate();
        next->applicationDidFinishLaunching();
        EXPECT_EQ(log->onboardingWindowsShown, 0);
    }
}

TEST_F(AppDelegateTest, AnOnboardingThatCannotShowIsNotMarkedDone) {
    // Windows that cannot be made, and one made but never shown.
    class NoWindows final : public tarvo::menu::OnboardingHost {
    public:
        explicit NoWindows(QWidget* made) : made_(made) {}
        QWidget* showOnboarding(Closing) override { return made_; }
        QWidget* showDragHint() override { return made_; }
        void close() override {}
        QWidget* window() const override { return made_; }

    private:
        QWidget* made_;
    };
    QWidget hidden;
    for (QWidget* made : {static_cast<QWidget*>(nullptr), &hidden}) {
        SCOPED_TRACE(made == nullptr ? "none made" : "not shown");
        auto dependencies = tarvo::test::notingDependencies(log, uploads);
        dependencies.onboardingWindows = std::make_unique<NoWindows>(made);
        AppDelegate delegate(std::move(dependencies));
        delegate.applicationDidFinishLaunching();
        EXPECT_FALSE(tarvo::menu::sharedSettingValue(SharedSettingKey::isFirstLaunch).has_value());
    }
}

// The quit key closes the plain windows and leaves the program running, whichever window has the
// keyboard; a Quit control ends it.
TEST_F(AppDelegateTest, TheQuitKeyClosesOnlyThePlainWindowsAndAQuitControlEndsTheProgram) {
    const auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();  // first launch: the onboarding window opens
    QPointer<QWidget> onboarding = delegate->onboardingWindows().window();
    ASSERT_NE(onboarding, nullptr);
    auto* acknowledgements = new QWidget;
    acknowledgements->setAttribute(Qt::WA_DeleteOnClose);
    tarvo::menu::markAsPlainWindow(*acknowledgements);
    acknowledgements->show();
    QPointer<QWidget> second = acknowledgements;
    log->tray->click();
    QPointer<QWidget> popover = delegate->statusMenuController()->popover();
    ASSERT_NE(popover, nullptr);

    // Another key with Ctrl is no quit request.
    QTest::keyClick(onboarding, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(onboarding != nullptr && onboarding->isVisible());

    QTest::keyClick(onboarding, Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(onboarding, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(popover != nullptr && popover->isVisible()) << "a popover is no plain window";
    EXPECT_EQ(log->terminations, 0);

    // From the popover, and with no plain window left: nothing more happens.
    QTest::keyClick(popover, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(popover != nullptr && popover->isVisible());
    EXPECT_EQ(log->terminations, 0);

    delegate->requestQuit(AppDelegate::QuitRequest::control);
    EXPECT_EQ(log->terminations, 1);
}

TEST_F(AppDelegateTest, TheReminderShowsItsCardInPlaceOfTheHeldPopoverAndLogsTheEventWithoutParameters) {
    auto delegate = makeDelegate();
    // Before launching has finished there is no status item: only the event.
    delegate->showSignUpReminder();
    EXPECT_EQ(log->events, (std::vector<std::pair<QString, bool>>{{QStringLiteral("remind_signup_show"), false}}));

    delegate->applicationDidFinishLaunching();
    log->tray->click();
    QPointer<QWidget> menu = delegate->statusMenuController()->popover();
    ASSERT_TRUE(log->reminderAction);
    log->reminderAction();
    EXPECT_FALSE(menu != nullptr && menu->isVisible()) << "a second popover was left on screen";
    EXPECT_EQ(delegate->statusMenuController()->popoverKind(), tarvo::menu::RootView::Kind::signUpReminder);
    EXPECT_EQ(log->events.size(), 2u);

    // The action holds the delegate weakly.
    const auto action = log->reminderAction;
    delegate.reset();
    action();
    EXPECT_EQ(log->events.size(), 2u);
}

TEST_F(AppDelegateTest, FilesGoToTheUploadRoadAndEveryOtherUrlToTheUrlHandlerInOrder) {
    const auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    plat::PeerIdentity sender;
    sender.trusted = true;
    sender.executable = QStringLiteral("/opt/tarvo/tarvo-video");
    delegate->openURLs({QStringLiteral("tarvo-menu://upload-begin?path=/tmp/a.mov&app=tarvoVideo"),
                        QStringLiteral("file:///home/user/shot.png"), QStringLiteral("tarvo-menu://uploaded?x=1"),
                        QStringLiteral("file:///home/user/clip.mp4")},
                       sender);
    ASSERT_EQ(log->menuUrls.size(), 1u);
    EXPECT_EQ(log->menuUrls[0].first,
              (QStringList{"tarvo-menu://upload-begin?path=/tmp/a.mov&app=tarvoVideo", "tarvo-menu://uploaded?x=1"}));
    EXPECT_EQ(log->menuUrls[0].second.executable, sender.executable);
    ASSERT_EQ(log->files.size(), 1u);
    EXPECT_EQ(log->files[0].first, (QStringList{"file:///home/user/shot.png", "file:///home/user/clip.mp4"}));
    EXPECT_TRUE(log->files[0].second.trusted);
}

// A start with files brings them before launching has finished: they wait for the status item,
// which asks the user about them, and then go in the order they came.
TEST_F(AppDelegateTest, FilesThatComeBeforeTheStatusItemWaitForIt) {
    const auto delegate = makeDelegate();
    plat::PeerIdentity named;
    named.displayName = QStringLiteral("Files");
    delegate->openURLs({QStringLiteral("file:///home/user/a.png")}, plat::PeerIdentity::unknown());
    delegate->openURLs({QStringLiteral("file:///home/user/b.png")}, named);
    EXPECT_TRUE(log->files.empty());

    log->steps.clear();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(log->steps.mid(0, 3), (QStringList{"statusMenuController", "openFiles", "openFiles"}));
    ASSERT_EQ(log->files.size(), 2u);
    EXPECT_EQ(log->files[0].first, QStringList{"file:///home/user/a.png"});
    EXPECT_FALSE(log->files[0].second.displayName);
    EXPECT_EQ(log->files[1].first, QStringList{"file:///home/user/b.png"});
    EXPECT_EQ(log->files[1].second.displayName, named.displayName);
    delegate->openURLs({QStringLiteral("file:///home/user/c.png")}, plat::PeerIdentity::unknown());
    EXPECT_EQ(log->files.size(), 3u) << "once launched, at once";
}

}  // namespace
