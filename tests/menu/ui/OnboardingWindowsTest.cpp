#include "menu/shell/PlainWindows.h"
#include "menu/shell/ServicePages.h"
#include "menu/ui/MenuColors.h"
#include "menu/ui/OnboardingWindows.h"
#include "platform/core/Localization.h"
#include "tests/support/Wait.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace tarvo::menu;
using namespace std::chrono_literals;
using tarvo::test::expectNothingWithin;
using tarvo::test::kSchedulingSlack;
using tarvo::test::waitUntil;

// Short enough for a test, long enough that a window is up and looked at before it closes.
constexpr std::chrono::milliseconds kTestCloseDelay{300};

struct Opened {
    std::vector<QUrl> urls;
    UrlOpener opener() {
        return [this](const QUrl& url) {
            urls.push_back(url);
            return true;
        };
    }
};

QPoint screenCentre() { return QGuiApplication::primaryScreen()->availableGeometry().center(); }

QString plainText(const QLabel& label) {
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

// The first-run window: the card's size, centred, borderless, a plain window in front; its texts
// from the table in their fonts; the accent colour with round corners.
TEST(OnboardingWindowsTest, FirstRunWindowIsTheCardCentredInFront) {
    Opened opened;
    OnboardingWindows windows(opened.opener());
    OnboardingWindow* window = windows.showOnboarding();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    EXPECT_EQ(window->size(), QSize(680, 441));
    EXPECT_EQ(window->geometry().center(), screenCentre());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(isPlainWindow(*window));
    EXPECT_EQ(windows.window(), window);

    auto* view = qobject_cast<MenuOnboardingView*>(window->rootView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->welcomeLabel()->text(), plat::L("onboarding-welcome"));
    EXPECT_EQ(view->welcomeLabel()->font().pixelSize(), 28);
    EXPECT_EQ(view->welcomeLabel()->font().weight(), QFont::Bold);
    EXPECT_EQ(plainText(*view->messageLabel()), plat::L("onboarding-message"));
    EXPECT_EQ(view->messageLabel()->font().pixelSize(), 18);
    EXPECT_TRUE(view->gotItButton()->findChild<QLabel*>()->text() == plat::L("onboarding-got-it"));
    auto* checkmark = view->gotItButton()->findChild<ArtworkView*>();
    ASSERT_NE(checkmark, nullptr);
    EXPECT_EQ(checkmark->name(), "checkmark");
    EXPECT_TRUE(view->helpButton()->findChild<QLabel*>()->text() == plat::L("onboarding-help"));
    EXPECT_TRUE(view->helpButton()->findChild<QLabel*>()->font().underline());
    EXPECT_TRUE(hasArtwork(ArtworkKind::image, view->artwork()->name()));
    EXPECT_FALSE(view->artwork()->artworkSize().isEmpty());
    // The message's lines stand 14 points further apart than the font's own lines, and the buttons
    // 32 points below its last line.
    QLabel* message = view->messageLabel();
    const auto heightOfLines = [&](const QString& lines) {
        QLabel probe;
        probe.setFont(message->font());
        probe.setTextFormat(Qt::RichText);
        probe.setText(QString(message->text()).replace(plat::L("onboarding-message").toHtmlEscaped(), lines));
        return probe.sizeHint().height();
    };
    const int lineStep =
        (heightOfLines(QStringLiteral("one<br>two<br>three")) - heightOfLines(QStringLiteral("one"))) / 2;
    EXPECT_NEAR(lineStep, QFontMetrics(message->font()).lineSpacing() + 14, 2);
    const int lastLineBottom = message->geometry().bottom() - 14;
    EXPECT_EQ(view->gotItButton()->geometry().top() - lastLineBottom - 1, 32);

    const QImage image = window->grab().toImage();
    EXPECT_EQ(image.pixelColor(4, 220), colors::accent(window->palette())) << "the card, left of the artwork";
    EXPECT_LT(image.pixelColor(0, 0).alpha(), 128) << "a round corner";
}

// The got-it button closes the window; the help link opens the help page, then closes it.
TEST(OnboardingWindowsTest, ButtonsCloseTheWindow) {
    struct Case {
        const char* name;
        QAbstractButton* (MenuOnboardingView::*button)() const;
        std::vector<QUrl> opened;
    };
    const Case cases[] = {
        {"got it", &MenuOnboardingView::gotItButton, {}},
        {"help", &MenuOnboardingView::helpButton, {QUrl(QStringLiteral("https://tarvo.app/help"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened;
        OnboardingWindows windows(opened.opener());
        QPointer<OnboardingWindow> window = windows.showOnboarding();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        auto* view = qobject_cast<MenuOnboardingView*>(window->rootView());
        QAbstractButton* button = (view->*c.button)();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          button->mapTo(window.data(), button->rect().center()));
        EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
        EXPECT_EQ(windows.window(), nullptr);
        EXPECT_EQ(opened.urls, c.opened);
        EXPECT_EQ(Constants::helpURL(), QUrl(QStringLiteral("https://tarvo.app/help")));
    }
}

// The hint: one line of the table's text, at least 369 x 60, centred; it takes neither the
// keyboard nor the pointer, and it closes by its timer.
TEST(OnboardingWindowsTest, HintIsOneLineAndClosesByItsTimer) {
    Opened opened;
    OnboardingWindows windows(opened.opener(), kTestCloseDelay);
    QPointer<OnboardingWindow> hint = windows.showDragHint();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hint));

    EXPECT_GE(hint->width(), 369);
    EXPECT_GE(hint->height(), 60);
    EXPECT_EQ(hint->geometry().center(), screenCentre());
    EXPECT_TRUE(isPlainWindow(*hint));
    auto* view = qobject_cast<TarvoOnboardingView*>(hint->rootView());
    ASSERT_NE(view, nullptr);
    QLabel* text = view->textLabel();
    EXPECT_EQ(text->text(), plat::L("drag-to-select-area"));
    EXPECT_FALSE(text->wordWrap());
    EXPECT_LT(text->height(), 2 * QFontMetrics(text->font()).lineSpacing());
    EXPECT_GE(text->width(), text->sizeHint().width()) << "the whole line shows";
    EXPECT_TRUE(hint->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // (The offscreen platform activates every window it shows, so only the flags can be seen here.)
    EXPECT_TRUE(hint->windowFlags().testFlag(Qt::WindowTransparentForInput));

    EXPECT_TRUE(waitUntil([&] { return hint.isNull(); }));
    EXPECT_EQ(windows.window(), nullptr);
}

// "close-onboarding" closes whichever window is open, and the first launch's window has no timer.
TEST(OnboardingWindowsTest, CloseClosesAndTheFirstLaunchWindowWaitsForTheUser) {
    Opened opened;
    OnboardingWindows windows(opened.opener(), kTestCloseDelay);
    QPointer<OnboardingWindow> firstRun = windows.showOnboarding();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(firstRun));
    EXPECT_TRUE(expectNothingWithin([&] { return firstRun.isNull() || !firstRun->isVisible(); },
                                    kTestCloseDelay + kSchedulingSlack));
    windows.close();
    EXPECT_TRUE(waitUntil([&] { return firstRun.isNull(); }));
    windows.close();  // nothing held: nothing happens

    QPointer<OnboardingWindow> hint = windows.showDragHint();
    windows.close();
    EXPECT_TRUE(waitUntil([&] { return hint.isNull(); }));
}

// A new window replaces the open one, and a timer closes only the window it was armed for: the
// first launch's card, which waits for the user, outlives the hint it replaced, and a timed window
// that replaced another closes by its own timer.
TEST(OnboardingWindowsTest, ATimerClosesOnlyTheWindowItWasArmedFor) {
    Opened opened;
    OnboardingWindows windows(opened.opener(), kTestCloseDelay);
    QPointer<OnboardingWindow> hint = windows.showDragHint();
    QPointer<OnboardingWindow> firstRun = windows.showOnboarding(OnboardingWindows::Closing::byUser);
    EXPECT_TRUE(waitUntil([&] { return hint.isNull(); })) << "replaced";
    // The hint's timer comes due within this window.
    EXPECT_TRUE(expectNothingWithin([&] { return firstRun.isNull(); }, kTestCloseDelay + kSchedulingSlack))
        << "closed by the hint's timer";
    EXPECT_EQ(windows.window(), firstRun);

    QPointer<OnboardingWindow> timedHint = windows.showDragHint();
    QPointer<OnboardingWindow> timed = windows.showOnboarding(OnboardingWindows::Closing::afterDelay);
    EXPECT_TRUE(firstRun.isNull() || !firstRun->isVisible());
    EXPECT_TRUE(waitUntil([&] { return timedHint.isNull(); }));
    EXPECT_TRUE(waitUntil([&] { return timed.isNull(); })) << "not closed by its own timer";
    EXPECT_EQ(windows.window(), nullptr);
}

}  // namespace
