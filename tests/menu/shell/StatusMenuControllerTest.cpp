// The status item's logic on a tray that is not on any desktop: the spinner following the
// uploads, the popover's toggle and replace cycles, the cards' close after their lifetime, and the
// menu as a window when there is no tray host. The popovers are real widgets (offscreen); the
// pointer is where the test says.
#include "menu/apps/AppInfo.h"
#include "menu/shell/StatusMenuController.h"

#include "StatusItemFakes.h"
#include "menu/ui/ModifierKeyMonitor.h"
#include "menu/ui/PopoverPresentation.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/menu/uploads/Records.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using tarvo::menu::PopoverOpening;
using tarvo::menu::PopoverPresentation;
using tarvo::menu::PopoverWrapper;
using tarvo::menu::RootView;
using tarvo::menu::StatusMenuController;
using tarvo::menu::UploadListModel;
using tarvo::test::expectNothingWithin;
using tarvo::test::FakeStatusItem;
using tarvo::test::kSchedulingSlack;
using tarvo::test::LabelViews;
using tarvo::test::waitUntil;
using Kind = RootView::Kind;
using Clock = std::chrono::steady_clock;

// Short enough for a test, long enough that a loaded machine runs the test's own steps well
// inside it.
constexpr auto kCardLifetime = 600ms;

// Popovers on screen, counted as the desktop would see them.
int visiblePopovers() {
    int count = 0;
    // topLevelWidgets() lists hidden windows too, such as a popover that was closed or one still
    // waiting for its deferred delete, so the type alone would count too many.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<PopoverWrapper*>(window) != nullptr && window->isVisible()) ++count;
    }
    return count;
}

// Runs a real controller on fakes that stay within the test's reach: the tray through a raw
// pointer, the views' records through the shared `calls`, the pointer position through a lambda.
// `tray` and `controller` are null until make() runs, so each test calls it before using either.
class StatusMenuControllerTest : public testing::Test {
protected:
    void TearDown() override {
        // The controller goes while the uploads it was given still exist. Only then are the
        // deferred deletes it left behind delivered, by hand, since no event loop runs between
        // here and the next test.
        controller.reset();
        // Dropped popovers go with deleteLater().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // May be called again within a test. The new controller is built before the assignment
    // destroys the old one, and `tray` already points at the new item by then. `calls` and
    // `uploads` are shared by both controllers, so their contents carry over.
    void make(bool trayAvailable = true, StatusMenuController::Timing timing = {}) {
        auto item = std::make_unique<FakeStatusItem>();
        item->available = trayAvailable;
        // Taken before the move below, which hands ownership over and leaves `item` null.
        tray = item.get();
        StatusMenuController::Dependencies dependencies;
        dependencies.statusItem = std::move(item);
        dependencies.presenter = std::make_unique<PopoverPresentation>([] { return false; });
        dependencies.views = std::make_unique<LabelViews>(calls);
        dependencies.uploads = &uploads;
        dependencies.icons = icons;
        // Reads the field at the time of the call, so a test can move the pointer long after
        // make().
        dependencies.pointerPosition = [this] { return pointer; };
        dependencies.timing = timing;
        controller = std::make_unique<StatusMenuController>(std::move(dependencies));
    }

    static StatusMenuController::Timing cardTiming() {
        StatusMenuController::Timing timing;
        timing.cardLifetime = kCardLifetime;
        return timing;
    }

    // The geometry of a top-level window is in screen coordinates, so its centre can serve
    // directly as a pointer position.
    QPoint inside(const PopoverWrapper& popover) const { return popover.geometry().center(); }
    static QPoint outside() { return {-1000, -1000}; }

    // LabelViews records this card as "error Disk full 28".
    void showCard() { controller->showError(QStringLiteral("Disk full"), 28, tarvo::menu::Constants::appInfo({})); }

    // Declared first so that the temporary tree is there before the upload list opens its
    // settings, and is removed after the list is gone.
    tarvo::test::TempXdg xdg;
    UploadListModel uploads{tarvo::test::quietUploadDependencies()};
    tarvo::menu::StatusIcons icons = tarvo::test::distinctIcons();
    std::shared_ptr<LabelViews::Calls> calls = std::make_shared<LabelViews::Calls>();
    // Starts outside, so a card closes at the end of its lifetime unless the test moves the
    // pointer onto it.
    QPoint pointer = outside();
    // Not owned: the item belongs to what make() moved into the controller, so this must not be
    // used after the controller is reset.
    FakeStatusItem* tray = nullptr;
    std::unique_ptr<StatusMenuController> controller;
};

TEST_F(StatusMenuControllerTest, TheSpinnerTakesTheIconsPlaceExactlyWhileUploadsRun) {
    // An upload that runs before the item exists shows at once.
    uploads.beginUpload(tarvo::test::record(QStringLiteral("/tmp/a.png")), std::nullopt);
    StatusMenuController::Timing timing;
    timing.spinnerStep = 20ms;
    make(true, timing);
    EXPECT_TRUE(tarvo::test::isSpinnerFrame(icons, tray->icon()));
    // A copy of a QIcon keeps its cache key, while the icons from distinctIcons() each have their
    // own, so a different key here means a different frame.
    const qint64 firstFrame = tray->icon().cacheKey();
    EXPECT_TRUE(waitUntil([&] { return tray->icon().cacheKey() != firstFrame; })) << "the spinner does not turn";
    EXPECT_TRUE(tarvo::test::isSpinnerFrame(icons, tray->icon()));

    uploads.completeUpload(QStringLiteral("/tmp/a.png"), QStringLiteral("https://tarvo.app/i/1"));
    // No event loop runs between the call and this check, so the icon has to be back by the time
    // completeUpload() returns.
    EXPECT_EQ(tray->icon().cacheKey(), icons.menuIcon.cacheKey());
    // The count catches a timer that is still running even if it sets the same icon again, which a
    // comparison of icons would miss.
    const int changes = tray->iconChanges;
    EXPECT_TRUE(
        expectNothingWithin([&] { return tray->iconChanges != changes; }, timing.spinnerStep + kSchedulingSlack))
        << "the spinner turns on behind the icon";

    // A second upload shows that the spinner can start again after it stopped, and that a failure
    // ends it just as completion does.
    uploads.beginUpload(tarvo::test::record(QStringLiteral("/tmp/b.png")), std::nullopt);
    EXPECT_TRUE(tarvo::test::isSpinnerFrame(icons, tray->icon()));
    uploads.failUpload(QStringLiteral("/tmp/b.png"));
    EXPECT_EQ(tray->icon().cacheKey(), icons.menuIcon.cacheKey());
    EXPECT_EQ(tray->toolTip, tarvo::build::text(tarvo::build::kMenuBundleName));
}

TEST_F(StatusMenuControllerTest, ClicksToggleTheMainMenuAndAPopoverClosedElsewhereReopensOnTheNextClick) {
    make();
    tray->click();
    // A QPointer becomes null when its widget is deleted, so the test can later ask whether the
    // popover is gone without touching freed memory.
    QPointer<PopoverWrapper> first = controller->popover();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(controller->popoverKind(), Kind::mainMenu);
    EXPECT_EQ(first->opening(), PopoverOpening::byUser);
    EXPECT_EQ(first->anchor(), tray->anchorRect);

    tray->click();
    EXPECT_EQ(controller->popover(), nullptr);
    EXPECT_EQ(visiblePopovers(), 0);
    // The controller lets go of the popover at once, but the widget lives until its deferred
    // delete is delivered, and no event loop is running here to do that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first, nullptr) << "a dropped popover is deleted";

    tray->click();
    QPointer<PopoverWrapper> second = controller->popover();
    ASSERT_NE(second, nullptr);
    // Closed by the user (Escape, another window activated): still held, not shown.
    second->close();
    EXPECT_EQ(controller->popover(), second);
    tray->click();
    ASSERT_NE(controller->popover(), nullptr);
    // Holds whether or not the old popover has been deleted by now: a `second` that became null
    // still differs from the new popover, which is not null.
    EXPECT_NE(controller->popover(), second) << "one click after such a close opens the menu again";
    EXPECT_TRUE(controller->popover()->isVisible());
    EXPECT_EQ(visiblePopovers(), 1);
    // Of the four clicks, the first, third and fourth opened the menu and the second only closed
    // it. Each opening asks for a new view.
    EXPECT_EQ(calls->mainMenus, 3);
}

TEST_F(StatusMenuControllerTest, ShowingAnotherViewReplacesTheHeldPopoverAndStopsItsMonitor) {
    make();
    tray->click();
    QPointer<PopoverWrapper> menu = controller->popover();
    ASSERT_NE(menu, nullptr);
    tarvo::menu::ModifierKeyMonitor* menuMonitor = PopoverPresentation::monitorOf(*menu);
    ASSERT_NE(menuMonitor, nullptr);
    EXPECT_TRUE(menuMonitor->isMonitoring());

    controller->showInPopover(LabelViews::label(Kind::settings, QStringLiteral("settings")));
    // The replaced popover can still be asked, because it goes with deleteLater() and no events
    // have been processed since.
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(menuMonitor->isMonitoring());
    EXPECT_EQ(controller->popoverKind(), Kind::settings);
    EXPECT_EQ(visiblePopovers(), 1);

    controller->closePopover();
    EXPECT_EQ(controller->popover(), nullptr);
    EXPECT_EQ(visiblePopovers(), 0);
    controller->closePopover();  // nothing held: nothing happens
}

TEST_F(StatusMenuControllerTest, ACardClosesAfterItsLifetimeOnlyWhenThePointerIsOutsideThen) {
    make(true, cardTiming());
    // Both passes use the same controller, so the second also shows that a card can follow one
    // that closed by itself.
    for (const bool pointerInside : {false, true}) {
        SCOPED_TRACE(pointerInside ? "pointer inside" : "pointer outside");
        showCard();
        QPointer<PopoverWrapper> card = controller->popover();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->opening(), PopoverOpening::byItself);
        // Set only after the card is up, since its geometry is not known before. The card's timer
        // cannot fire in between, as the event loop is not running.
        pointer = pointerInside ? inside(*card) : outside();
        if (pointerInside) {
            EXPECT_TRUE(expectNothingWithin([&] { return !card->isVisible(); }, kCardLifetime + kSchedulingSlack));
            // The check happens once: the card stays after the pointer leaves.
            pointer = outside();
            EXPECT_TRUE(expectNothingWithin([&] { return !card->isVisible(); }, kCardLifetime + kSchedulingSlack));
            controller->closePopover();
        } else {
            // The wait processes events, so the card may be deleted or merely hidden when it is
            // looked at; either counts as closed.
            EXPECT_TRUE(waitUntil([&] { return card == nullptr || !card->isVisible(); }));
            EXPECT_EQ(controller->popover(), nullptr);
        }
    }
    EXPECT_EQ(calls->cards.size(), 2u);
    EXPECT_EQ(calls->cards.front(), QStringLiteral("error Disk full 28"));
}

// The second of two cards replaces the first and lives its own lifetime: the first card's close
// does not take it early.
TEST_F(StatusMenuControllerTest, TwoCardsApartEachCloseOnlyOnTheirOwnTime) {
    make(true, cardTiming());
    showCard();
    QPointer<PopoverWrapper> first = controller->popover();
    Clock::time_point secondShown;
    QPointer<PopoverWrapper> second;
    // 200 ms into the first card's 600 ms, so that card is still up and its timer has 400 ms to
    // go.
    QTimer::singleShot(kCardLifetime / 3, [&] {
        controller->showUploadCompleted(QUrl(QStringLiteral("https://tarvo.app/i/2")), QStringLiteral("/tmp/2.png"),
                                        tarvo::menu::Constants::appInfo({}));
        second = controller->popover();
        secondShown = Clock::now();
    });
    ASSERT_TRUE(waitUntil([&] { return second != nullptr; }));
    EXPECT_FALSE(first != nullptr && first->isVisible());
    ASSERT_TRUE(waitUntil([&] { return second == nullptr || !second->isVisible(); }));
    // The first card's timer would have closed it two thirds of a lifetime after it came up; its
    // own comes a lifetime after it was armed, a moment before `secondShown`.
    EXPECT_GT(Clock::now() - secondShown, kCardLifetime * 5 / 6) << "closed by the first card's timer";
}

TEST_F(StatusMenuControllerTest, AMenuTheUserOpensAfterACardOutlivesTheCardsTimer) {
    make(true, cardTiming());
    showCard();
    // A click closes the card that is shown; the next opens the menu.
    QTimer::singleShot(kCardLifetime / 2, [&] {
        tray->click();
        tray->click();
    });
    ASSERT_TRUE(waitUntil([&] { return controller->popoverKind() == Kind::mainMenu; }));
    QPointer<PopoverWrapper> menu = controller->popover();
    ASSERT_NE(menu, nullptr);
    // The menu came up 300 ms into the card's 600 ms, so this wait spans the moment the card's
    // timer would fire. The pointer is outside all along, so its position is not what keeps the
    // menu open.
    EXPECT_TRUE(expectNothingWithin([&] { return menu == nullptr || !menu->isVisible(); },
                                    kCardLifetime / 2 + kSchedulingSlack));
    EXPECT_EQ(controller->popover(), menu);
}

TEST_F(StatusMenuControllerTest, TheUploadCompletedCardsDismissClosesIt) {
    make(true, cardTiming());
    controller->showUploadCompleted(QUrl(QStringLiteral("https://tarvo.app/i/3")), QStringLiteral("/tmp/3.png"),
                                    tarvo::menu::Constants::appInfo({}));
    ASSERT_NE(controller->popover(), nullptr);
    // Calling an empty std::function throws, so the test stops here if no callback was handed
    // over.
    ASSERT_TRUE(calls->lastDismiss);
    calls->lastDismiss();
    // Checked without running the event loop, so it is the callback that closed the card and not
    // the end of its lifetime.
    EXPECT_EQ(controller->popover(), nullptr);
    EXPECT_EQ(calls->cards.back(), QStringLiteral("uploadCompleted https://tarvo.app/i/3"));
}

TEST_F(StatusMenuControllerTest, TheSignUpReminderLeavesNoSecondPopoverBehindAndStays) {
    make(true, cardTiming());
    tray->click();
    QPointer<PopoverWrapper> menu = controller->popover();
    controller->showSignUpReminder();
    EXPECT_FALSE(menu != nullptr && menu->isVisible());
    EXPECT_EQ(visiblePopovers(), 1);
    EXPECT_EQ(controller->popoverKind(), Kind::signUpReminder);
    // Opened by itself like a card and with the pointer outside, so a lifetime timer, if one were
    // armed, would close it during the wait below.
    EXPECT_EQ(controller->popover()->opening(), PopoverOpening::byItself);
    QPointer<PopoverWrapper> reminder = controller->popover();
    EXPECT_TRUE(expectNothingWithin([&] { return !reminder->isVisible(); }, kCardLifetime + kSchedulingSlack))
        << "the reminder closes by itself";
}

TEST_F(StatusMenuControllerTest, AResizeFitsTheViewsNewHeightOnceTheLoopComesBack) {
    make();
    controller->showInPopover({Kind::settings, [](tarvo::menu::ModifierKeyMonitor&) {
                                   auto* view = new QLabel(QStringLiteral("growing"));
                                   view->setFixedHeight(150);
                                   return view;
                               }});
    PopoverWrapper* popover = controller->popover();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->size(), QSize(PopoverWrapper::kWidth, 150));
    popover->rootView()->setFixedHeight(260);
    controller->resizePopoverAsync();
    // resizePopoverAsync() has returned but no events have been processed, so the old height must
    // still stand. The wait that follows lets the loop run and the new height arrive.
    EXPECT_EQ(popover->height(), 150) << "resized before the view's own change is done";
    EXPECT_TRUE(waitUntil([&] { return popover->height() == 260; }));
    EXPECT_EQ(popover->width(), PopoverWrapper::kWidth);
}

TEST_F(StatusMenuControllerTest, ActivationBringsTheMainMenuAndKeepsOneThatIsShown) {
    make();
    controller->activate();
    QPointer<PopoverWrapper> menu = controller->popover();
    ASSERT_NE(menu, nullptr);
    controller->activate();
    EXPECT_EQ(controller->popover(), menu);
    EXPECT_TRUE(menu->isVisible());
    // The second activation neither replaced the menu nor asked for another view.
    EXPECT_EQ(calls->mainMenus, 1);
}

TEST_F(StatusMenuControllerTest, WithoutATrayHostTheMenuOpensAsAWindowOnceTheGraceIsOver) {
    StatusMenuController::Timing timing;
    timing.trayHostGrace = 300ms;
    timing.trayHostPoll = 20ms;

    // A tray host that comes up in time: nothing opens.
    make(false, timing);
    // The host appears after 100 ms, leaving 200 ms of the grace. The lambda reads `tray` when it
    // fires, which is during the wait below, so it changes this item and not the one from the next
    // make().
    QTimer::singleShot(timing.trayHostGrace / 3, [&] { tray->available = true; });
    EXPECT_TRUE(
        expectNothingWithin([&] { return controller->popover() != nullptr; }, timing.trayHostGrace + kSchedulingSlack));

    // None: the main menu opens as a window, and again on activation after the user closed it.
    make(false, timing);
    ASSERT_TRUE(waitUntil([&] { return controller->popover() != nullptr; }));
    EXPECT_EQ(controller->popover()->opening(), PopoverOpening::asWindow);
    EXPECT_EQ(controller->popoverKind(), Kind::mainMenu);
    EXPECT_TRUE(controller->popover()->isVisible());
    EXPECT_EQ(controller->popover()->windowTitle(), tarvo::build::text(tarvo::build::kMenuBundleName));
    controller->popover()->close();
    controller->activate();
    ASSERT_NE(controller->popover(), nullptr);
    EXPECT_TRUE(controller->popover()->isVisible());
    // The second fake item never becomes available, so the reopened menu is a window again.
    EXPECT_EQ(controller->popover()->opening(), PopoverOpening::asWindow);
}

}  // namespace
