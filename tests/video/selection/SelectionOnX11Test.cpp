// The selection on a desktop of the suite's own (Xvfb, openbox, with and without xcompmgr), driven
// as a user drives it through XTest: windows of another program lit up under the pointer and
// picked with a click, an area dragged on the real overlay, Space and Escape from the keyboard, the
// studio frame sized with its popup and fields.

#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/video/selection/CropOnDesktop.h"
#include "tests/video/selection/SelectionFakes.h"
#include "tests/video/shell/SessionFakes.h"
#include "video/selection/CropController.h"
#include "video/selection/StudioOverlayView.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace tarvo::video;
using plat::ui::OverlayDesktop;
using tarvo::test::describe;
using tarvo::test::FakeCropDelegate;
using tarvo::test::SessionEnds;
using tarvo::test::waitUntil;
using tarvo::test::ui::describe;
using tarvo::test::ui::dimmed;
using tarvo::test::ui::near;
using tarvo::test::ui::onPrimary;
using tarvo::test::ui::PrivateDesktop;
using tarvo::test::ui::syncQt;

constexpr QRect kPrimary = PrivateDesktop::kPrimaryMonitor;

// `color` under the window highlight (light blue at 50 %).
QColor tinted(const QColor& color) {
    return QColor(qRound((color.red() + 118) / 2.0), qRound((color.green() + 177) / 2.0),
                  qRound((color.blue() + 231) / 2.0));
}

class SelectionOnX11Test : public tarvo::test::CropOnDesktopTest {
protected:
    void SetUp() override {
        CropOnDesktopTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(plat::ui::orderedScreens().value(0)->geometry(), kPrimary);
    }

    // Starts the selection with the pointer at `pointer` (root pixels), once every overlay shows.
    void start(SelectionMode mode, QPoint pointer) {
        desktop().movePointer(pointer);
        controller_->start(mode);
        syncQt();
        for (const ScreenOverlay& overlay : controller_->screenOverlays()) {
            ASSERT_TRUE(
                waitUntil([&] { return desktop().isViewable(static_cast<xcb_window_t>(overlay.window->winId())); }));
        }
    }

    const ScreenOverlay& primaryOverlay() { return controller_->screenOverlays().front(); }

    SessionEnds ends_;
};

TEST_P(SelectionOnX11Test, WindowsOfAnotherProgramAreLitUnderThePointerAndPickedWithAClick) {
    const QColor backdrop(0xd6, 0xd8, 0xdc), orange(0xe0, 0xa0, 0x30), blue(0x30, 0x70, 0xa0);
    desktop().showManagedWindow(kPrimary, backdrop.rgb() & 0xffffff);
    const QRect document(400, 60, 300, 200), picture(750, 300, 150, 120);
    desktop().showManagedWindow(document, orange.rgb() & 0xffffff);
    desktop().showManagedWindow(picture, blue.rgb() & 0xffffff);
    start(SelectionMode::window, document.center());

    // Lit at once, before the pointer moves: the window under it, in the primary screen's terms.
    WindowSelectorView* selector = primaryOverlay().selectorView;
    ASSERT_TRUE(waitUntil([&] { return selector->highlightedResult() != nullptr; }));
    EXPECT_EQ(selector->highlightedResult()->screenLocalRect(), onPrimary(document))
        << describe(selector->highlightedResult()->screenLocalRect());
    EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt(document.center()), tinted(orange)); }))
        << describe(desktop().pixelAt(document.center()));
    EXPECT_TRUE(near(desktop().pixelAt(picture.center()), dimmed(blue)))
        << describe(desktop().pixelAt(picture.center()));
    EXPECT_TRUE(near(desktop().pixelAt({330, 450}), dimmed(backdrop)));

    // The pointer moves to the other window: it is lit, the first one only dimmed.
    desktop().movePointer(picture.center());
    ASSERT_TRUE(waitUntil([&] {
        return selector->highlightedResult() && selector->highlightedResult()->screenLocalRect() == onPrimary(picture);
    }));
    EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt(picture.center()), tinted(blue)); }))
        << describe(desktop().pixelAt(picture.center()));
    EXPECT_TRUE(near(desktop().pixelAt(document.center()), dimmed(orange)));

    // A click picks it; the overlays themselves, which are this program's, never are.
    desktop().click(picture.center());
    ASSERT_TRUE(waitUntil([&] { return !delegate_.selections.empty(); }));
    EXPECT_EQ(delegate_.selections[0].screen, plat::ui::orderedScreens().value(0));
    EXPECT_EQ(delegate_.selections[0].local, onPrimary(picture));
    EXPECT_EQ(delegate_.selections[0].global, onPrimary(picture)) << "the primary screen is the global origin";
}

// The monitors share one X screen: a window straddling them belongs to the one holding its centre,
// is lit on both wherever the pointer is over it, and is picked whole.
TEST_P(SelectionOnX11Test, AWindowStraddlingTheMonitorsIsLitOnBothAndPickedWhole) {
    const QColor orange(0xe0, 0xa0, 0x30);
    // 120 pixels of it on the left monitor; its centre on the primary one.
    const QRect straddling(200, 150, 300, 140);
    desktop().showManagedWindow(straddling, orange.rgb() & 0xffffff);
    const QPoint onLeft(260, 220), onPrimaryMonitor(420, 220);
    ASSERT_TRUE(PrivateDesktop::kLeftMonitor.contains(onLeft));
    ASSERT_TRUE(kPrimary.contains(onPrimaryMonitor));
    start(SelectionMode::window, onPrimaryMonitor);
    const auto litOnBoth = [&] {
        return near(desktop().pixelAt(onLeft), tinted(orange)) &&
               near(desktop().pixelAt(onPrimaryMonitor), tinted(orange));
    };
    EXPECT_TRUE(waitUntil(litOnBoth)) << "left monitor " << describe(desktop().pixelAt(onLeft)) << ", primary "
                                      << describe(desktop().pixelAt(onPrimaryMonitor));

    // The pointer moves onto the left monitor's part: the window stays lit on both.
    desktop().movePointer(onLeft + QPoint(10, 10));
    WindowSelectorView* leftSelector = controller_->screenOverlays().back().selectorView;
    ASSERT_NE(leftSelector, primaryOverlay().selectorView);
    ASSERT_TRUE(waitUntil([&] { return leftSelector->highlightedResult() != nullptr; }));
    EXPECT_TRUE(waitUntil(litOnBoth)) << "left monitor " << describe(desktop().pixelAt(onLeft)) << ", primary "
                                      << describe(desktop().pixelAt(onPrimaryMonitor));

    desktop().click(onLeft + QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return !delegate_.selections.empty(); }));
    EXPECT_EQ(delegate_.selections[0].screen, plat::ui::orderedScreens().value(0));
    EXPECT_EQ(delegate_.selections[0].local, onPrimary(straddling)) << describe(delegate_.selections[0].local);
}

TEST_P(SelectionOnX11Test, ADragOnTheOverlaySelectsAnAreaShownClearInsideAWhiteBorder) {
    const QColor backdrop(0x2f, 0x80, 0xc8);
    desktop().showManagedWindow(kPrimary, backdrop.rgb() & 0xffffff);
    start(SelectionMode::crop, {800, 120});
    ASSERT_TRUE(waitUntil([&] {
        return near(desktop().pixelAt({340, 20}), dimmed(backdrop));
    })) << describe(desktop().pixelAt({340, 20}));

    desktop().movePointer({400, 100});
    desktop().pressButton(1);
    desktop().movePointer({500, 200});
    desktop().movePointer({600, 250});
    EXPECT_TRUE(waitUntil([&] {
        return near(desktop().pixelAt({500, 180}), backdrop);
    })) << "the area shows undimmed: "
        << describe(desktop().pixelAt({500, 180}));
    EXPECT_TRUE(near(desktop().pixelAt({399, 180}), Qt::white)) << describe(desktop().pixelAt({399, 180}));
    EXPECT_TRUE(near(desktop().pixelAt({340, 20}), dimmed(backdrop)));
    desktop().releaseButton(1);

    ASSERT_TRUE(waitUntil([&] { return !delegate_.selections.empty(); }));
    const QRectF area = onPrimary(QRect(400, 100, 200, 150));
    EXPECT_EQ(delegate_.selections[0].screen, plat::ui::orderedScreens().value(0));
    EXPECT_EQ(delegate_.selections[0].local, area) << describe(delegate_.selections[0].local);
    EXPECT_EQ(delegate_.selections[0].global, area);
    // Qt may fold the two moves into one step.
    EXPECT_GE(std::count_if(delegate_.events.begin(), delegate_.events.end(),
                            [](const std::string& event) { return event.starts_with("didDragSelection"); }),
              1);
}

// The size labels under the dragged area read on a light screen as on a dark one: white digits
// with a dark shadow around them.
TEST_P(SelectionOnX11Test, TheSizeLabelsReadOnLightAndDarkScreens) {
    for (const QColor& backdrop : {QColor(Qt::white), QColor(Qt::black)}) {
        SCOPED_TRACE(describe(backdrop));
        const xcb_window_t screen = desktop().showManagedWindow(kPrimary, backdrop.rgb() & 0xffffff);
        start(SelectionMode::crop, {800, 120});
        desktop().movePointer({400, 100});
        desktop().pressButton(1);
        desktop().movePointer({500, 200});
        desktop().movePointer({600, 250});
        ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt({500, 180}), backdrop); }));
        // The labels stand one above the other right of the area and below its bottom edge.
        const QRect labels(600, 250, 40, 36);
        bool light = false, dark = false;
        EXPECT_TRUE(waitUntil([&] {
            const QImage shot = desktop().screenshot().copy(labels);
            light = dark = false;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    const int value = qGray(shot.pixel(x, y));
                    light = light || value >= 235;
                    dark = dark || value <= 60;
                }
            }
            return light && dark;
        })) << "light digits: "
            << light << ", dark shadow: " << dark;
        desktop().releaseButton(1);
        ASSERT_TRUE(waitUntil([&] { return !delegate_.selections.empty(); }));
        controller_->stop();
        delegate_.selections.clear();
        xcb_destroy_window(desktop().client().connection(), screen);
        desktop().client().sync();
    }
}

TEST_P(SelectionOnX11Test, SpaceAndEscapeComeFromTheKeyboard) {
    start(SelectionMode::crop, {640, 240});
    constexpr std::uint32_t kKeysymSpace = 0x20, kKeysymEscape = 0xff1b;
    desktop().typeKey(kKeysymSpace);
    ASSERT_TRUE(waitUntil([&] { return controller_->mode() == SelectionMode::window; }));
    EXPECT_EQ(primaryOverlay().window->contentView(), primaryOverlay().selectorView);
    desktop().typeKey(kKeysymEscape);
    EXPECT_TRUE(waitUntil([&] { return ends_.count() == 1; }));
}

// The studio frame as the user sizes it through the X server: the ratio chosen from the popup's list
// with the keyboard, the width typed into its field with Return, the height typed and left by a
// click on the frame. A click brings the keyboard to the frame's window (the overlays were made key
// in turn, the last screen's keeping it), and it stays there after the popup's list closed, so
// Escape still ends the session.
TEST_P(SelectionOnX11Test, TheStudioFrameIsSizedThroughThePopupAndTheSizeFields) {
    start(SelectionMode::studio, {640, 240});
    auto* editor = qobject_cast<StudioOverlayView*>(primaryOverlay().studioOverlay());
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->selectionRect(), QRectF(80, 80, 480, 320));
    constexpr std::uint32_t kDown = 0xff54, kReturn = 0xff0d, kEnd = 0xff57, kBackSpace = 0xff08, kEscape = 0xff1b;

    QComboBox* popup = editor->aspectRatioPopup();
    desktop().click(popup->mapToGlobal(popup->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return popup->view()->isVisible(); }));
    // The list shows above the overlays, undimmed, also after another program's window made them
    // restack.
    QWidget* list = popup->view()->window();
    const xcb_window_t intruder = desktop().client().createWindow({330, 20, 20, 20}, 0xff00ff, XCB_NONE, true);
    xcb_map_window(desktop().client().connection(), intruder);
    desktop().client().sync();
    ASSERT_TRUE(waitUntil(
        [&] { return desktop().isAbove(static_cast<xcb_window_t>(primaryOverlay().window->winId()), intruder); }));
    const QImage rendered = list->grab().toImage();
    EXPECT_TRUE(waitUntil([&] { return desktop().agreement(rendered, list->geometry().topLeft()) > 0.95; }))
        << "the list shows as drawn on " << desktop().agreement(rendered, list->geometry().topLeft()) * 100
        << " % of its pixels";
    for (int i = 0; i < 4; ++i) desktop().typeKey(kDown);
    desktop().typeKey(kReturn);
    ASSERT_TRUE(waitUntil([&] { return editor->aspectRatio().label() == QStringLiteral("16:9"); }));
    EXPECT_EQ(editor->selectionRect(), QRectF(80, 130, 480, 270));

    QLineEdit* width = editor->widthField();
    desktop().click(width->mapToGlobal(width->rect().center()));
    // The overlay window holds the X keyboard focus and grab; Qt routes the keys to its focus widget.
    ASSERT_TRUE(waitUntil([&] { return editor->window()->focusWidget() == width; }));
    desktop().typeKey(kEnd);
    for (int i = 0; i < 3; ++i) desktop().typeKey(kBackSpace);
    for (const std::uint32_t digit : {0x33u, 0x32u, 0x30u}) desktop().typeKey(digit);
    desktop().typeKey(kReturn);
    ASSERT_TRUE(waitUntil([&] { return editor->selectionRect() == QRectF(80, 220, 320, 180); }))
        << describe(editor->selectionRect()) << ", the field shows " << width->text().toStdString();
    // The frame's outline shows on the screen where it now is (its top-left corner in root pixels).
    syncQt();
    EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt({kPrimary.x() + 80 + 40, 80}), Qt::white); }));

    // A height typed without Return counts when the user clicks the frame: 160 × 90 at 16:9.
    QLineEdit* height = editor->heightField();
    desktop().click(height->mapToGlobal(height->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return editor->window()->focusWidget() == height; }));
    desktop().typeKey(kEnd);
    for (int i = 0; i < 3; ++i) desktop().typeKey(kBackSpace);
    for (const std::uint32_t digit : {0x39u, 0x30u}) desktop().typeKey(digit);
    ASSERT_TRUE(waitUntil([&] { return height->text() == QStringLiteral("90"); }));
    desktop().click({kPrimary.x() + 160, 150});
    ASSERT_TRUE(waitUntil([&] { return editor->selectionRect() == QRectF(80, 310, 160, 90); }))
        << describe(editor->selectionRect());

    desktop().typeKey(kEscape);
    EXPECT_TRUE(waitUntil([&] { return ends_.count() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(CompositingManager, SelectionOnX11Test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Running") : std::string("Absent");
                         });

}  // namespace
