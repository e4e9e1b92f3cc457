// How a view is put into a popover: its own Option-key monitor, polling only for the main menu
// and stopped when the popover closes; the popover's size and its place against the anchor.
#include "menu/ui/PopoverPresentation.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {

using tarvo::menu::ModifierKeyMonitor;
using tarvo::menu::PopoverOpening;
using tarvo::menu::PopoverPresentation;
using tarvo::menu::PopoverWrapper;
using tarvo::menu::RootView;
using Kind = RootView::Kind;

class PopoverPresentationTest : public testing::Test {
protected:
    // The view notes the monitor it was handed.
    RootView view(Kind kind, int height = 180) {
        // Building the view records its monitor in `handed`, so after several popovers `handed`
        // points at the monitor of the last view built. The label's fixed height gives the
        // popover's content a known height.
        return {kind, [this, height](ModifierKeyMonitor& monitor) {
                    handed = &monitor;
                    auto* label = new QLabel(QStringLiteral("view"));
                    label->setFixedHeight(height);
                    return label;
                }};
    }

    // The caller owns the popover through the returned pointer, so one held in a test's local
    // variable is destroyed before the fixture's `presentation` and `optionDown`.
    std::unique_ptr<PopoverWrapper> present(Kind kind, PopoverOpening opening = PopoverOpening::byUser,
                                            const QRect& anchor = QRect(300, 0, 22, 22)) {
        return std::unique_ptr<PopoverWrapper>(presentation.present(view(kind), opening, anchor));
    }

    bool optionDown = false;
    // The lambda reads `optionDown` afresh on each call, so a test sets the key's state before it
    // presents a popover.
    PopoverPresentation presentation{[this] { return optionDown; }};
    ModifierKeyMonitor* handed = nullptr;
};

TEST_F(PopoverPresentationTest, OnlyTheMainMenuPollsAndTheOthersKeepTheStateTheyStartedWith) {
    optionDown = true;
    const auto menu = present(Kind::mainMenu);
    ModifierKeyMonitor* menuMonitor = PopoverPresentation::monitorOf(*menu);
    ASSERT_NE(menuMonitor, nullptr);
    EXPECT_EQ(handed, menuMonitor) << "the view got another monitor than its popover's";
    EXPECT_TRUE(menuMonitor->isOptionPressed());
    EXPECT_TRUE(menuMonitor->isMonitoring());

    // `menu` stays alive through the loop, so its monitor's address cannot be reused and the
    // comparison of pointers is meaningful.
    for (const Kind kind : {Kind::settings, Kind::uploadCompleted, Kind::signUpReminder}) {
        const auto other = present(kind, PopoverOpening::byItself);
        ModifierKeyMonitor* monitor = PopoverPresentation::monitorOf(*other);
        ASSERT_NE(monitor, nullptr);
        EXPECT_NE(monitor, menuMonitor) << "one monitor per popover";
        EXPECT_FALSE(monitor->isMonitoring());
        EXPECT_TRUE(monitor->isOptionPressed()) << "the state when the popover was made";
    }
}

TEST_F(PopoverPresentationTest, ClosingThePopoverStopsItsMonitor) {
    optionDown = true;
    const auto menu = present(Kind::mainMenu);
    ModifierKeyMonitor* monitor = PopoverPresentation::monitorOf(*menu);
    menu->close();
    EXPECT_FALSE(monitor->isMonitoring());
    // `optionDown` is still true here, so the unpressed state comes from closing and not from the
    // key being released.
    EXPECT_FALSE(monitor->isOptionPressed());
}

TEST_F(PopoverPresentationTest, ShowsThePopoverFittedUnderTheAnchor) {
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    // The anchor touches the area's top edge at its middle: in an 800x600 area at 0,0 the centre's
    // x is 399, and the anchor covers x 399 to 420 and y 0 to 21.
    const QRect anchor(area.center().x(), area.top(), 22, 22);
    const auto popover = std::unique_ptr<PopoverWrapper>(
        presentation.present(view(Kind::settings, 240), PopoverOpening::byUser, anchor));
    EXPECT_TRUE(popover->isVisible());
    // The 240 is the label's fixed height passed to `view`, so the popover must take its height
    // from its content; the expected position comes from `frameFor`.
    EXPECT_EQ(popover->geometry(), PopoverWrapper::frameFor({PopoverWrapper::kWidth, 240}, anchor, area));
}

}  // namespace
