#include "menu/shell/PlainWindows.h"

#include "menu/ui/OnboardingWindows.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace tarvo::menu;
using tarvo::test::waitUntil;

// Ctrl+Q in a plain window closes every plain window and nothing else: a window that is not marked
// (the popover, say) stays, and so does the program.
TEST(PlainWindowsTest, CtrlQClosesThePlainWindowsOnly) {
    QuitKeyFilter quitKey([] { closePlainWindows(); });
    OnboardingWindows windows([](const QUrl&) { return true; });
    QPointer<OnboardingWindow> onboarding = windows.showOnboarding();
    auto acknowledgements = std::make_unique<QWidget>();
    markAsPlainWindow(*acknowledgements);
    markAsPlainWindow(*acknowledgements);  // twice is once
    acknowledgements->show();
    QWidget popover;
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    EXPECT_EQ(openPlainWindows().size(), 2);

    acknowledgements->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(acknowledgements.get()));
    QTest::keyClick(acknowledgements.get(), Qt::Key_Q, Qt::ControlModifier);

    EXPECT_TRUE(waitUntil([&] { return onboarding.isNull(); }));
    EXPECT_FALSE(acknowledgements->isVisible());
    EXPECT_TRUE(popover.isVisible());
    EXPECT_TRUE(openPlainWindows().isEmpty());
    EXPECT_EQ(closePlainWindows(), 0);
}

// The first-run window has the key itself.
TEST(PlainWindowsTest, CtrlQInTheOnboardingWindowClosesIt) {
    QuitKeyFilter quitKey([] { closePlainWindows(); });
    OnboardingWindows windows([](const QUrl&) { return true; });
    QPointer<OnboardingWindow> onboarding = windows.showOnboarding();
    ASSERT_TRUE(QTest::qWaitForWindowActive(onboarding));
    QTest::keyClick(onboarding.data(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return onboarding.isNull(); }));
}

}  // namespace
