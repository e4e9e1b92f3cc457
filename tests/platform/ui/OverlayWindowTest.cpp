#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/OverlayWindow.h"

#include "tests/support/Wait.h"
#include "tests/support/desktop/DimView.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using plat::ui::OverlayDesktop;
using plat::ui::OverlayWindow;
namespace window_level = plat::ui::window_level;
using tarvo::test::waitUntil;
using tarvo::test::ui::dimmed;
using tarvo::test::ui::DimView;
using tarvo::test::ui::kOverlayDim;
using tarvo::test::ui::PrivateDesktop;
using tarvo::test::ui::syncQt;

constexpr QRect kPrimary = PrivateDesktop::kPrimaryMonitor;

// Content that dims and shows an opaque white label, as the selection shows the area's size.
class LabelledDimView : public QWidget {
public:
    explicit LabelledDimView(const QRect& label) : label_(label) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), kOverlayDim);
        painter.fillRect(label_, Qt::white);
    }

private:
    QRect label_;
};

// Content of a frame window: the screen dimmed, a one-point white outline, and the area clear.
class OutlineView : public QWidget {
public:
    explicit OutlineView(const QRect& outline) : outline_(outline) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), kOverlayDim);
        painter.fillRect(outline_, Qt::white);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(outline_.adjusted(1, 1, -1, -1), Qt::transparent);
    }

private:
    QRect outline_;
};

// Opaque content that takes keys.
class KeyView : public QWidget {
public:
    std::vector<int> keys;
    KeyView() { setFocusPolicy(Qt::StrongFocus); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(31, 31, 31)); }
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

bool near(const QColor& actual, const QColor& expected, int tolerance = 3) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

std::string describe(const QColor& color) { return color.name().toStdString(); }

// The desktop without a compositing manager, and the other program's view of it.
class OverlayDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop_ = PrivateDesktop::current();
        ASSERT_NE(desktop_, nullptr);
        ASSERT_FALSE(OverlayDesktop::instance().isCompositing());
    }

    // Each test runs in a process of its own under CTest; run together, they leave no compositor.
    void TearDown() override {
        if (desktop_ && desktop_->isCompositorOwned()) {
            EXPECT_TRUE(desktop_->stopCompositor());
            EXPECT_TRUE(waitUntil([] { return !OverlayDesktop::instance().isCompositing(); }));
        }
    }

    void startCompositor() {
        ASSERT_TRUE(desktop().startCompositor());
        ASSERT_TRUE(waitUntil([] { return OverlayDesktop::instance().isCompositing(); }));
    }

    PrivateDesktop& desktop() { return *desktop_; }

    void show(OverlayWindow& window) {
        window.orderFront();
        syncQt();
        ASSERT_TRUE(waitUntil([&] { return desktop().isViewable(static_cast<xcb_window_t>(window.winId())); }));
    }

    // The events the other program's connection got so far, oldest first: (type, window).
    std::vector<std::pair<int, xcb_window_t>>& clientEvents() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(desktop().client().connection())) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_BUTTON_PRESS || type == XCB_KEY_PRESS) {
                events_.emplace_back(type, reinterpret_cast<xcb_button_press_event_t*>(event)->event);
            }
            std::free(event);
        }
        return events_;
    }
    int countEvents(int type, xcb_window_t window) {
        const auto& events = clientEvents();
        return static_cast<int>(std::count(events.begin(), events.end(), std::make_pair(type, window)));
    }

private:
    PrivateDesktop* desktop_ = nullptr;
    std::vector<std::pair<int, xcb_window_t>> events_;
};

// The same with and without a compositing manager.
class OverlayWindowTest : public OverlayDesktopTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        OverlayDesktopTest::SetUp();
        if (withCompositor()) startCompositor();
    }

    bool withCompositor() const { return GetParam(); }
};

TEST_P(OverlayWindowTest, ClicksReachTheWindowBelowOnlyWhileTheOverlayIgnoresTheMouse) {
    const xcb_window_t below = desktop().showManagedWindow({400, 100, 300, 200}, 0x2060c0, XCB_EVENT_MASK_BUTTON_PRESS);
    OverlayWindow overlay(kPrimary);
    auto* view = new DimView;
    overlay.setContentView(view);
    overlay.setLevel(window_level::overlay);
    show(overlay);

    desktop().click({500, 200});
    ASSERT_TRUE(waitUntil([&] { return view->presses == 1; }));

    overlay.setAcceptsMouseEvents(false);
    syncQt();
    desktop().click({500, 200});
    ASSERT_TRUE(waitUntil([&] { return countEvents(XCB_BUTTON_PRESS, below) > 0; }));
    // The server reports events in order: had the first click gone below, it would be here too.
    EXPECT_EQ(countEvents(XCB_BUTTON_PRESS, below), 1);
    EXPECT_EQ(view->presses, 1);
}

TEST_P(OverlayWindowTest, FrameWindowDimsOutsideOutlinesAndLeavesTheAreaLive) {
    const xcb_window_t below = desktop().showManagedWindow({400, 100, 300, 200}, 0x00c000, XCB_EVENT_MASK_BUTTON_PRESS);
    const QRect outline(150, 150, 100, 100);  // window coordinates; on the root (470, 150)
    OverlayWindow frame(kPrimary);
    frame.setContentView(new OutlineView(outline));
    frame.setClearRegion(QRegion(outline.adjusted(1, 1, -1, -1)));
    frame.setAcceptsMouseEvents(false);
    frame.setLevel(window_level::overlay);
    show(frame);
    EXPECT_EQ(frame.backdrop().isNull(), withCompositor());

    const QPoint dimmed(420, 120), onOutline(470, 200), inside(520, 200);
    const QColor dimmedGreen(0, 115, 0);
    ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt(dimmed), dimmedGreen); }))
        << describe(desktop().pixelAt(dimmed));
    EXPECT_TRUE(near(desktop().pixelAt(onOutline), Qt::white)) << describe(desktop().pixelAt(onOutline));
    EXPECT_TRUE(near(desktop().pixelAt(inside), QColor(0, 192, 0))) << describe(desktop().pixelAt(inside));

    // The window below turns red: inside the area the screen is live in every case; outside it
    // only a compositing manager shows the change, the frozen picture does not.
    const std::uint32_t red = 0xc00000;
    xcb_change_window_attributes(desktop().client().connection(), below, XCB_CW_BACK_PIXEL, &red);
    xcb_clear_area(desktop().client().connection(), 0, below, 0, 0, 0, 0);
    desktop().client().sync();
    ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt(inside), QColor(192, 0, 0)); }))
        << describe(desktop().pixelAt(inside));
    const QColor outside = withCompositor() ? QColor(115, 0, 0) : dimmedGreen;
    EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt(dimmed), outside); }))
        << describe(desktop().pixelAt(dimmed));
    EXPECT_TRUE(near(desktop().pixelAt(onOutline), Qt::white)) << describe(desktop().pixelAt(onOutline));

    // Clicks pass everywhere: in the area and in the dimmed part. One at a time: while the window
    // manager focuses a window on a first click, it may keep a click that follows at once.
    desktop().click(inside);
    EXPECT_TRUE(waitUntil([&] { return countEvents(XCB_BUTTON_PRESS, below) == 1; }));
    desktop().click(dimmed);
    EXPECT_TRUE(waitUntil([&] { return countEvents(XCB_BUTTON_PRESS, below) == 2; }));
}

// What the dim shows follows the windows below it: another program's window that closes under
// the overlay (a hint shown as the selection began) leaves nothing behind, and one of ours that goes
// (the selection's overlay under the recording's frame) takes its dim and its labels with it.
TEST_P(OverlayWindowTest, WindowsThatLeaveFromBelowTheDimLeaveNothingBehind) {
    const QColor green(0, 0xc0, 0), dimmedGreen(0, 115, 0);
    desktop().showManagedWindow({340, 20, 600, 440}, 0x00c000);
    const xcb_window_t hint = desktop().client().createWindow({400, 60, 200, 40}, 0x3070a0, XCB_NONE, true);
    desktop().client().map(hint);
    desktop().client().sync();
    const QPoint onHint(500, 80), onLabel(700, 300), elsewhere(420, 400);

    OverlayWindow selection(kPrimary);
    selection.setContentView(new LabelledDimView(QRect(onLabel - kPrimary.topLeft() - QPoint(20, 10), QSize(40, 20))));
    selection.setLevel(window_level::overlay);
    show(selection);
    ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt(onLabel), Qt::white); }))
        << describe(desktop().pixelAt(onLabel));

    xcb_unmap_window(desktop().client().connection(), hint);
    desktop().client().sync();
    EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt(onHint), dimmedGreen); }))
        << describe(desktop().pixelAt(onHint));

    const QRect outline(250, 150, 100, 100);  // window coordinates
    OverlayWindow frame(kPrimary);
    frame.setContentView(new OutlineView(outline));
    frame.setClearRegion(QRegion(outline.adjusted(1, 1, -1, -1)));
    frame.setAcceptsMouseEvents(false);
    frame.setLevel(window_level::overlay);
    show(frame);
    selection.close();
    syncQt();
    for (const QPoint& point : {onHint, onLabel, elsewhere}) {
        EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt(point), dimmedGreen); }))
            << point.x() << "," << point.y() << ": " << describe(desktop().pixelAt(point));
    }
    EXPECT_TRUE(near(desktop().pixelAt(kPrimary.topLeft() + outline.center()), green));
}

TEST_P(OverlayWindowTest, ShadowedWindowTakesClicksMovesByItsBackgroundAndLetsTheShadowPass) {
    const xcb_window_t below = desktop().showManagedWindow({400, 50, 500, 400}, 0xe0e0e0, XCB_EVENT_MASK_BUTTON_PRESS);
    const QRect content(500, 200, 200, 60);
    OverlayWindow control(content, true);
    control.setMovableByBackground(true);
    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    bar->setPalette(QColor(31, 31, 31));
    auto* button = new QPushButton(QStringLiteral("Done"), bar);
    button->setGeometry(150, 10, 40, 40);
    QSignalSpy clicked(button, &QPushButton::clicked);
    control.setContentView(bar);
    control.setLevel(window_level::overlay);
    show(control);
    EXPECT_EQ(control.frame(), content);
    EXPECT_EQ(control.geometry().contains(content.adjusted(-8, -8, 8, 8)), withCompositor());

    // Under the content's bottom edge: the shadow where a compositing manager draws it.
    const QPoint underEdge(600, content.bottom() + 4);
    ASSERT_TRUE(waitUntil([&] { return desktop().pixelAt({550, 230}) == QColor(31, 31, 31); }));
    const QColor shade = desktop().pixelAt(underEdge);
    if (withCompositor()) {
        EXPECT_LT(shade.red(), 0xe0 - 16) << describe(shade);
    } else {
        EXPECT_TRUE(near(shade, QColor(0xe0, 0xe0, 0xe0))) << describe(shade);
    }

    desktop().click(button->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(waitUntil([&] { return clicked.count() == 1; }));
    EXPECT_EQ(control.frame(), content);

    // A drag on the background moves the window.
    desktop().movePointer({520, 230});
    desktop().pressButton(1);
    desktop().movePointer({540, 240});
    desktop().movePointer({560, 260});
    desktop().releaseButton(1);
    ASSERT_TRUE(waitUntil([&] { return control.frame() == content.translated(40, 30); }))
        << control.frame().x() << "," << control.frame().y();

    // The shadow takes no clicks: they reach the window below.
    desktop().click({650, content.bottom() + 30 + 4});
    EXPECT_TRUE(waitUntil([&] { return countEvents(XCB_BUTTON_PRESS, below) == 1; }));
    EXPECT_EQ(clicked.count(), 1);
}

// A menu opened from the control bar during a recording: above the dim, the bar and the webcam
// window, undimmed, taking the keys while open and giving them back to the bar when it closes.
TEST_P(OverlayWindowTest, AMenuOpenedFromAnOverlayShowsAboveEveryOverlayAndTakesTheKeys) {
    OverlayWindow dim(kPrimary);
    dim.setContentView(new DimView);
    dim.setLevel(window_level::overlay);
    show(dim);
    const QRect barFrame(400, 300, 300, 60);
    OverlayWindow bar(barFrame);
    auto* keys = new KeyView;
    bar.setContentView(keys);
    keys->setFocus();
    bar.setLevel(window_level::overlay);
    bar.makeKeyAndOrderFront();
    OverlayWindow webcam(QRect(560, 200, 120, 120));
    webcam.setContentView(new KeyView);
    webcam.setLevel(window_level::aboveOverlay);
    show(webcam);
    syncQt();
    ASSERT_TRUE(
        waitUntil([&] { return bar.isKeyWindow() && desktop().isViewable(static_cast<xcb_window_t>(bar.winId())); }));

    QMenu menu;
    menu.setStyleSheet(QStringLiteral("QMenu { background: #3ca050; color: white; }"));
    QAction* corner = menu.addAction(QStringLiteral("Recording Area Corner"));
    menu.addAction(QStringLiteral("Mouse-following"));
    QSignalSpy chosen(corner, &QAction::triggered);
    // Over the bar and the webcam window, as the caret of the bar's menu button opens it.
    menu.popup(QPoint(520, 240));
    ASSERT_TRUE(waitUntil([&] { return desktop().isViewable(static_cast<xcb_window_t>(menu.winId())); }));
    // Another program's window put on top makes our windows restack: the menu stays above them.
    const xcb_window_t intruder = desktop().client().createWindow({300, 20, 40, 40}, 0xff00ff, XCB_NONE, true);
    xcb_map_window(desktop().client().connection(), intruder);
    desktop().client().sync();
    ASSERT_TRUE(waitUntil([&] { return desktop().isAbove(static_cast<xcb_window_t>(dim.winId()), intruder); }));
    const auto menuWindow = static_cast<xcb_window_t>(menu.winId());
    EXPECT_TRUE(desktop().isAbove(menuWindow, static_cast<xcb_window_t>(webcam.winId())));
    EXPECT_TRUE(desktop().isAbove(menuWindow, static_cast<xcb_window_t>(bar.winId())));
    const QImage rendered = menu.grab().toImage();
    EXPECT_TRUE(waitUntil([&] { return desktop().agreement(rendered, menu.geometry().topLeft()) > 0.95; }))
        << "the menu shows as drawn on " << desktop().agreement(rendered, menu.geometry().topLeft()) * 100
        << " % of its pixels";

    constexpr std::uint32_t kDown = 0xff54, kReturn = 0xff0d, kKeysymA = 0x61;
    desktop().typeKey(kDown);
    desktop().typeKey(kReturn);
    ASSERT_TRUE(waitUntil([&] { return chosen.count() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !menu.isVisible(); }));
    EXPECT_TRUE(keys->keys.empty());
    desktop().typeKey(kKeysymA);
    EXPECT_TRUE(waitUntil([&] { return keys->keys == std::vector<int>{Qt::Key_A}; }));
}

INSTANTIATE_TEST_SUITE_P(CompositingManager, OverlayWindowTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Running") : std::string("Absent");
                         });

TEST_F(OverlayDesktopTest, KeptAboveWindowsStayOnTopUntilBackAtTheNormalLevel) {
    const xcb_window_t first = desktop().showManagedWindow({400, 100, 200, 150}, 0x3070a0);
    const xcb_window_t second = desktop().showManagedWindow({450, 150, 200, 150}, 0xa07030);
    OverlayWindow webcam(QRect(440, 140, 60, 60));
    webcam.setLevel(window_level::aboveOverlay);
    show(webcam);
    OverlayWindow overlay(QRect(420, 120, 100, 100));
    overlay.setLevel(window_level::overlay);
    show(overlay);
    const auto ours = static_cast<xcb_window_t>(overlay.winId());
    const auto webcamWindow = static_cast<xcb_window_t>(webcam.winId());
    // Brought to the front later, the overlay still stays under the higher level.
    EXPECT_TRUE(waitUntil([&] { return desktop().isAbove(webcamWindow, ours); }));

    // A normal window raised through the window manager.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(desktop().client().connection(), first, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    desktop().client().sync();
    ASSERT_TRUE(
        waitUntil([&] { return desktop().isAbove(desktop().topLevelOf(first), desktop().topLevelOf(second)); }));
    EXPECT_TRUE(waitUntil([&] { return desktop().isAbove(ours, desktop().topLevelOf(first)); }));

    // A window that puts itself on top without asking the window manager.
    const xcb_window_t intruder = desktop().client().createWindow({430, 130, 50, 50}, 0xff00ff, XCB_NONE, true);
    xcb_map_window(desktop().client().connection(), intruder);
    desktop().client().sync();
    EXPECT_TRUE(waitUntil([&] { return desktop().isAbove(ours, intruder) && desktop().isAbove(webcamWindow, ours); }));

    overlay.setLevel(window_level::normal);
    syncQt();
    EXPECT_TRUE(desktop().isAbove(desktop().topLevelOf(first), ours));
    EXPECT_TRUE(desktop().isAbove(desktop().topLevelOf(second), ours));
    EXPECT_TRUE(desktop().isAbove(intruder, ours));
    // The webcam window is still kept above the rest.
    xcb_configure_window(desktop().client().connection(), intruder, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    desktop().client().sync();
    EXPECT_TRUE(waitUntil([&] { return desktop().isAbove(webcamWindow, intruder); }));
    EXPECT_TRUE(desktop().isAbove(intruder, ours));
}

TEST_F(OverlayDesktopTest, KeyWindowGetsTheKeysUntilItResigns) {
    const xcb_window_t other = desktop().showManagedWindow({400, 100, 200, 150}, 0x3070a0, XCB_EVENT_MASK_KEY_PRESS);
    const auto focusOther = [&] {
        xcb_set_input_focus(desktop().client().connection(), XCB_INPUT_FOCUS_PARENT, other, XCB_CURRENT_TIME);
        desktop().client().sync();
    };
    focusOther();
    OverlayWindow overlay(QRect(650, 300, 200, 100));
    auto* view = new KeyView;
    overlay.setContentView(view);
    view->setFocus();
    overlay.makeKeyAndOrderFront();
    syncQt();
    EXPECT_TRUE(overlay.isKeyWindow());

    constexpr std::uint32_t kKeysymA = 0x61, kKeysymB = 0x62, kKeysymC = 0x63;
    desktop().typeKey(kKeysymA);
    ASSERT_TRUE(waitUntil([&] { return view->keys == std::vector<int>{Qt::Key_A}; }));
    // Another program takes the focus: the keys stay ours while the window is key.
    focusOther();
    desktop().typeKey(kKeysymB);
    ASSERT_TRUE(waitUntil([&] { return view->keys == std::vector<int>{Qt::Key_A, Qt::Key_B}; }));

    overlay.resignKey();
    syncQt();
    EXPECT_FALSE(overlay.isKeyWindow());
    focusOther();
    desktop().typeKey(kKeysymC);
    ASSERT_TRUE(waitUntil([&] { return countEvents(XCB_KEY_PRESS, other) > 0; }));
    // Keys come in order: the first two would be here had they gone past the grab.
    EXPECT_EQ(countEvents(XCB_KEY_PRESS, other), 1);
    EXPECT_EQ(view->keys, (std::vector<int>{Qt::Key_A, Qt::Key_B}));
}

// A desktop that set the root's background without publishing it (one colour, as xsetroot does):
// the dim's picture of the screen shows that colour, also where a window left from below it.
TEST_F(OverlayDesktopTest, TheDimShowsABackgroundSetOnTheRootWithoutPublishingIt) {
    xcb_connection_t* connection = desktop().client().connection();
    const xcb_window_t root = desktop().client().root();
    const auto setRootPixel = [&](std::uint32_t rgb) {
        xcb_change_window_attributes(connection, root, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(connection, 0, root, 0, 0, 0, 0);
        desktop().client().sync();
    };
    setRootPixel(0x3a6ea5);
    const QColor background(0x3a, 0x6e, 0xa5);
    const xcb_window_t leaving = desktop().showManagedWindow({400, 100, 300, 200}, 0x00c000);
    const QPoint bare(800, 400), underLeaving(550, 200);
    ASSERT_TRUE(near(desktop().pixelAt(bare), background)) << describe(desktop().pixelAt(bare));

    OverlayWindow dim(kPrimary);
    dim.setContentView(new DimView);
    dim.setLevel(window_level::overlay);
    show(dim);
    ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt(underLeaving), dimmed(QColor(0, 0xc0, 0))); }))
        << describe(desktop().pixelAt(underLeaving));
    // The window goes: the picture is taken again with the overlay on the screen, its background
    // read from the server, not from the screen.
    xcb_unmap_window(connection, leaving);
    desktop().client().sync();
    for (const QPoint& point : {underLeaving, bare}) {
        EXPECT_TRUE(waitUntil([&] { return near(desktop().pixelAt(point), dimmed(background)); }))
            << point.x() << "," << point.y() << ": " << describe(desktop().pixelAt(point));
        EXPECT_TRUE(near(dim.backdrop().pixelColor(point - kPrimary.topLeft()), background))
            << describe(dim.backdrop().pixelColor(point - kPrimary.topLeft()));
    }
    // A window reaching left of the root's origin, as a recording's frame does around an area at
    // the screen's left edge: its picture of the background is the same colour to its first column.
    OverlayWindow edge(QRect(-4, 20, 120, 60));
    edge.setContentView(new DimView);
    edge.setLevel(window_level::overlay);
    show(edge);
    for (const QPoint& point : {QPoint(0, 10), QPoint(3, 10), QPoint(66, 10), QPoint(119, 50)}) {
        EXPECT_TRUE(waitUntil([&] { return near(edge.backdrop().pixelColor(point), background); }))
            << point.x() << "," << point.y() << ": " << describe(edge.backdrop().pixelColor(point));
    }
    edge.close();
    dim.close();
    syncQt();
    setRootPixel(0);
}

TEST_F(OverlayDesktopTest, FollowsACompositingManagerThatStartsAndStops) {
    desktop().showManagedWindow({400, 100, 500, 300}, 0x3070a0);
    const QColor blue(0x30, 0x70, 0xa0), dimmedBlue(0x1d, 0x43, 0x60);
    OverlayWindow dim(kPrimary);
    dim.setContentView(new DimView);
    dim.setLevel(window_level::overlay);
    show(dim);
    const QRect content(500, 200, 200, 60);
    const QPoint middle = content.center();
    ASSERT_TRUE(waitUntil([&] { return near(desktop().pixelAt(middle), dimmedBlue); }));
    OverlayWindow control(content, true);
    control.setContentView(new DimView);
    control.setLevel(window_level::overlay);
    control.makeKeyAndOrderFront();
    syncQt();
    // Each picture is of what lies below the window, never of the window itself.
    ASSERT_FALSE(dim.backdrop().isNull());
    EXPECT_EQ(dim.backdrop().pixelColor(middle - kPrimary.topLeft()), blue);
    EXPECT_TRUE(near(control.backdrop().pixelColor(middle - content.topLeft()), dimmedBlue));
    EXPECT_EQ(control.geometry(), content);

    startCompositor();
    EXPECT_TRUE(control.backdrop().isNull());
    EXPECT_TRUE(dim.backdrop().isNull());
    EXPECT_EQ(control.frame(), content);
    EXPECT_TRUE(control.geometry().contains(content.adjusted(-8, -8, 8, 8)));

    ASSERT_TRUE(desktop().stopCompositor());
    ASSERT_TRUE(waitUntil([] { return !OverlayDesktop::instance().isCompositing(); }));
    // Back one after the other, the key window last.
    ASSERT_TRUE(waitUntil([&] { return control.isKeyWindow(); }));
    // Taken again from the bottom up: the lower window's picture does not hold the upper one.
    ASSERT_FALSE(dim.backdrop().isNull());
    EXPECT_EQ(dim.backdrop().pixelColor(middle - kPrimary.topLeft()), blue);
    ASSERT_FALSE(control.backdrop().isNull());
    EXPECT_TRUE(near(control.backdrop().pixelColor(middle - content.topLeft()), dimmedBlue));
    EXPECT_EQ(control.geometry(), content);
    EXPECT_TRUE(control.isVisible() && dim.isVisible());
    EXPECT_TRUE(desktop().isAbove(static_cast<xcb_window_t>(control.winId()), static_cast<xcb_window_t>(dim.winId())));
}

}  // namespace
