// Tarvo Menu's plain windows on a desktop of the suite's own (Xvfb, openbox, xcompmgr on request):
// the welcome card's round corners show the desktop below with and without a compositing manager,
// and the keys that close a window on a desktop, typed with XTest, close the welcome card and the
// acknowledgements window.
#include "menu/ui/LicensesWindow.h"
#include "menu/ui/MenuColors.h"
#include "menu/ui/OnboardingWindows.h"
#include "tests/menu/ui/TrayIconOnDesktop.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWindow>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace tarvo::menu;
using tarvo::test::waitUntil;
using tarvo::test::ui::describe;
using tarvo::test::ui::near;
using tarvo::test::ui::PrivateDesktop;

PrivateDesktop& desktop() { return *PrivateDesktop::current(); }

bool hasKeyboard(QWidget* window) { return tarvo::test::ui::hasKeyboard(desktop(), window); }

// Each channel of `color` lies between those of `a` and `b`: a mix of the two, as an edge pixel that
// the card covers in part shows them (a pixel darker than both is the black of a window without
// a compositing manager showing through).
bool isMixOf(const QColor& color, const QColor& a, const QColor& b) {
    constexpr int kTolerance = 3;  // the rounding of a mix, either way
    const auto between = [](int value, int first, int second) {
        return value >= std::min(first, second) - kTolerance && value <= std::max(first, second) + kTolerance;
    };
    return between(color.red(), a.red(), b.red()) && between(color.green(), a.green(), b.green()) &&
           between(color.blue(), a.blue(), b.blue());
}

TEST(WindowsOnDesktopTest, TheWelcomeCardsCornersShowTheDesktopBelow) {
    ASSERT_NE(PrivateDesktop::current(), nullptr);
    // A colour that is neither the card's nor black, behind the whole card; each of its channels
    // differs from the accent colour's, so a darkened pixel cannot pass for a mix of the two.
    const QColor backdrop(0xf0, 0xe0, 0x60);
    desktop().showManagedWindow({0, 0, 960, 480}, backdrop.rgb() & 0xffffff);
    // Where the whole card fits on the screen (centred on the primary monitor it would not).
    const QPoint cardOrigin(140, 19);
    const QSize card = MenuOnboardingView::kSize;
    const int radius = static_cast<int>(MenuOnboardingView::kCornerRadius);
    // The pixels of each corner's rounding, from the corner inwards, and those that lie wholly
    // outside it.
    std::vector<QPoint> rounding, outside;
    for (const QPoint& corner : {QPoint(0, 0), QPoint(card.width() - 1, 0), QPoint(0, card.height() - 1),
                                 QPoint(card.width() - 1, card.height() - 1)}) {
        const int inX = corner.x() == 0 ? 1 : -1;
        const int inY = corner.y() == 0 ? 1 : -1;
        for (int x = 0; x < radius; ++x) {
            for (int y = 0; y < radius; ++y) {
                const QPoint point = cardOrigin + corner + QPoint(x * inX, y * inY);
                rounding.push_back(point);
                if (x + y < 3) outside.push_back(point);
            }
        }
    }
    // A point of plain accent colour near the card's top right corner, inside the rounding.
    const QPoint onCard = cardOrigin + QPoint(card.width() - 12, 12);

    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with a compositing manager" : "without a compositing manager");
        if (composited) {
            ASSERT_TRUE(desktop().startCompositor());
        }
        OnboardingWindows windows([](const QUrl&) { return true; });
        QPointer<OnboardingWindow> window = windows.showOnboarding();
        ASSERT_NE(window, nullptr);
        window->move(cardOrigin);
        const QColor accent = colors::accent(window->rootView()->palette());
        ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt(onCard), accent); }))
            << "the card never showed; the screen has " << describe(desktop().pixelAt(onCard));
        const auto cornersShowTheBackdrop = [&](const QImage& screen) {
            for (const QPoint& point : outside) {
                if (!near(screen.pixelColor(point), backdrop)) return false;
            }
            for (const QPoint& point : rounding) {
                if (!isMixOf(screen.pixelColor(point), backdrop, accent)) return false;
            }
            return true;
        };
        // The compositing manager paints a little after the window shows.
        if (!waitUntil([&] { return cornersShowTheBackdrop(desktop().screenshot()); })) {
            const QImage screen = desktop().screenshot();
            for (const QPoint& point : outside) {
                EXPECT_TRUE(near(screen.pixelColor(point), backdrop))
                    << "at " << point.x() << "," << point.y() << " the screen has "
                    << describe(screen.pixelColor(point));
            }
            for (const QPoint& point : rounding) {
                EXPECT_TRUE(isMixOf(screen.pixelColor(point), backdrop, accent))
                    << "at " << point.x() << "," << point.y() << " the screen has "
                    << describe(screen.pixelColor(point));
            }
        }
        windows.close();
        ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
    }
    EXPECT_TRUE(desktop().stopCompositor());
}

TEST(WindowsOnDesktopTest, EscapeClosesTheWelcomeCard) {
    ASSERT_NE(PrivateDesktop::current(), nullptr);
    OnboardingWindows windows([](const QUrl&) { return true; });
    QPointer<OnboardingWindow> window = windows.showOnboarding();
    ASSERT_TRUE(waitUntil([&] { return hasKeyboard(window); }));
    desktop().typeKey(XK_Escape);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
}

TEST(WindowsOnDesktopTest, EscapeAndCtrlWCloseTheAcknowledgements) {
    ASSERT_NE(PrivateDesktop::current(), nullptr);
    const struct {
        const char* name;
        bool control;
        std::uint32_t key;
        bool focusOnText;
    } cases[] = {
        {"Escape in the list", false, XK_Escape, false},
        {"Escape in the text", false, XK_Escape, true},
        {"Ctrl+W in the list", true, XK_w, false},
        {"Ctrl+W in the text", true, XK_w, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<LicensesWindow> window = LicensesWindow::open([] {
            return std::vector<License>{
                {QStringLiteral("zlib"), QStringLiteral("Copyright (C) Someone\n\nPermission.")}};
        });
        window->listView()->list()->setCurrentRow(0);
        QWidget* focus = c.focusOnText ? static_cast<QWidget*>(window->listView()->textView())
                                       : static_cast<QWidget*>(window->listView()->list());
        focus->setFocus();
        ASSERT_TRUE(waitUntil([&] { return hasKeyboard(window) && focus->hasFocus(); }));
        if (c.control) desktop().pressKey(XK_Control_L);
        desktop().typeKey(c.key);
        if (c.control) desktop().releaseKey(XK_Control_L);
        EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
        if (window) window->close();
        ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
    }
}

}  // namespace
