// Where a popover goes and how large it is: 400 points wide whatever its view asks for, as tall as
// its view fits, hanging from the item, and always inside the work area.
#include "menu/shell/PopoverWrapper.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using tarvo::menu::PopoverOpening;
using tarvo::menu::PopoverWrapper;

// The popover is centred on the anchor and then pushed back into the area, so staying inside wins
// over centring. QRect counts its right edge inclusively, so an icon at x 1000 with width 22 has
// its centre at (1000 + 1021) / 2 = 1010, and 1010 - 200 gives the expected 810.
TEST(PopoverWrapperTest, HangsUnderOrOverTheAnchorInsideTheWorkArea) {
    const QRect area(0, 24, 1920, 1056);  // a panel of 24 points along the top
    const QSize size(400, 300);
    struct Case {
        const char* name;
        QRect anchor;
        QRect expected;
    };
    // The y values can be worked out too. The icon in the top panel ends at 1 + 22 = 23, still
    // inside the panel, so the popover is moved down to 24; the pointer at 30 ends at 31 and needs
    // no move. The icon in the bottom panel starts at 1060, and 1060 - 300 = 760.
    const Case cases[] = {
        {"an icon in the middle of a top panel: centred under it", {1000, 1, 22, 22}, {810, 24, 400, 300}},
        {"an icon at the right end: moved left into the area", {1890, 1, 22, 22}, {1520, 24, 400, 300}},
        {"an icon at the left end: moved right into the area", {4, 1, 22, 22}, {0, 24, 400, 300}},
        {"an icon in a bottom panel: over it", {1000, 1060, 22, 20}, {810, 760, 400, 300}},
        {"the pointer as a 1x1 anchor", {700, 30, 1, 1}, {500, 31, 400, 300}},
        {"no anchor: the top-right corner of the area", {}, {1520, 24, 400, 300}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(PopoverWrapper::frameFor(size, test.anchor, area), test.expected);
    }
    // Taller than the area: its top stays in it.
    EXPECT_EQ(PopoverWrapper::frameFor({400, 2000}, {1000, 1, 22, 22}, area).top(), area.top());
}

TEST(PopoverWrapperTest, IsFourHundredPointsWideAndAsTallAsItsViewFits) {
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    const QString longText =
        QStringLiteral("A reason long enough to wrap onto several lines at 400 points: ").repeated(6);
    const Case cases[] = {
        {"a narrow view",
         [] {
             auto* view = new QLabel(QStringLiteral("narrow"));
             view->setFixedSize(120, 80);
             return view;
         }},
        {"a view that asks for more width",
         [] {
             auto* view = new QWidget;
             // A plain widget without a layout has an invalid size hint of -1, so the expected
             // height comes from the minimum: max(-1, 90) = 90.
             view->setMinimumSize(700, 90);
             return view;
         }},
        {"wrapped text, whose height depends on the width",
         [longText] {
             auto* view = new QWidget;
             auto* layout = new QVBoxLayout(view);
             auto* label = new QLabel(longText);
             label->setWordWrap(true);
             layout->addWidget(label);
             return view;
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PopoverWrapper popover(PopoverOpening::byUser);
        QWidget* view = test.make();
        popover.setRootView(view);
        EXPECT_EQ(popover.width(), PopoverWrapper::kWidth);
        // A height that depends on the width has to be asked for at the final 400 points, as the
        // size hint of wrapped text assumes a width of its own.
        const int fitting = view->hasHeightForWidth() ? view->heightForWidth(PopoverWrapper::kWidth)
                                                      : std::max(view->sizeHint().height(), view->minimumHeight());
        EXPECT_EQ(popover.height(), fitting);
        EXPECT_EQ(view->geometry().topLeft(), QPoint(0, 0));
        EXPECT_EQ(view->height(), popover.height());
    }
    // Wrapped text is shown whole.
    PopoverWrapper popover(PopoverOpening::byUser);
    auto* label = new QLabel(longText);
    label->setWordWrap(true);
    popover.setRootView(label);
    EXPECT_GE(popover.height(), label->heightForWidth(PopoverWrapper::kWidth));
    // More than three lines of text, so a popover sized for a single line cannot pass.
    EXPECT_GT(popover.height(), QFontMetrics(label->font()).height() * 3);
}

}  // namespace
