// The selection's views on their own: the crop view's drag, drawing and labels, the bar's holder,
// the window selector's throttle, highlight and cursor, and the overlay window's keys.

#include "platform/core/NotificationCenter.h"
#include "tests/video/capture/FakeCaptureSystem.h"
#include "tests/video/selection/SelectionFakes.h"
#include "video/controls/TROverlayWindow.h"
#include "video/selection/DraggableView.h"
#include "video/selection/TRCropView.h"
#include "video/selection/WindowSelectorView.h"

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tarvo::video;
using tarvo::test::describe;
using tarvo::test::listedWindow;

// Sends a mouse event at `position` (widget coordinates, y down).
void sendMouse(QWidget& widget, QEvent::Type type, QPoint position, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(position), widget.mapToGlobal(QPointF(position)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

void press(QWidget& widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    sendMouse(widget, QEvent::MouseButtonPress, at, button, button);
}
void dragTo(QWidget& widget, QPoint at) { sendMouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
void release(QWidget& widget, QPoint at) {
    sendMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// What the crop view reported, as short texts.
class CropViewLog final : public TRCropViewDelegate {
public:
    void cropViewDidCancelDragging(TRCropView&) override { events.push_back("cancel"); }
    void cropViewDraggingRect(TRCropView&, const QRectF& rect) override { events.push_back("drag " + describe(rect)); }
    void cropViewDidFinishDraggingRect(TRCropView&, const QRectF& rect) override {
        events.push_back("finish " + describe(rect));
    }
    std::vector<std::string> events;
};

QImage rendered(QWidget& view) {
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// A 400 × 300 crop view: widget row r is the view's y = 300 - r.
class CropViewTest : public testing::Test {
protected:
    CropViewTest() : view(QSizeF(400, 300)) { view.setDelegate(&log); }
    TRCropView view;
    CropViewLog log;
};

TEST_F(CropViewTest, ADragReportsEachStepAndTheSameRectangleWhicheverWayItGoes) {
    struct Case {
        const char* name;
        QPoint from, to;  // widget coordinates
        std::string finished;
    };
    const Case cases[] = {
        {"down and right", {50, 250}, {150, 200}, "finish " + describe({50, 50, 100, 50})},
        {"up and left", {150, 200}, {50, 250}, "finish " + describe({50, 50, 100, 50})},
        {"a click without movement", {70, 100}, {70, 100}, "finish " + describe({70, 200, 0, 0})},
        // Past the view's edges the drag stops at them.
        {"beyond the right and bottom edges", {300, 100}, {450, 350}, "finish " + describe({300, 0, 100, 200})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.events.clear();
        press(view, c.from);
        EXPECT_TRUE(view.isDragging());
        if (c.from != c.to) {
            dragTo(view, c.to);
            ASSERT_EQ(log.events.size(), 1u);
            EXPECT_EQ(log.events.back(), "drag " + c.finished.substr(7));
        }
        release(view, c.to);
        EXPECT_FALSE(view.isDragging());
        EXPECT_EQ(log.events.back(), c.finished);
        EXPECT_EQ("finish " + describe(view.selectedRect()), c.finished) << "kept after the release";
    }

    // A release without a press in this view, and moves without a drag, report nothing.
    log.events.clear();
    dragTo(view, {10, 10});
    release(view, {20, 20});
    EXPECT_TRUE(log.events.empty());
}

TEST_F(CropViewTest, ARightClickCancelsWithOrWithoutADrag) {
    press(view, {10, 10}, Qt::RightButton);
    EXPECT_EQ(log.events, std::vector<std::string>{"cancel"});
    press(view, {50, 50});
    dragTo(view, {90, 90});
    press(view, {90, 90}, Qt::RightButton);
    EXPECT_EQ(log.events.back(), "cancel");
}

TEST_F(CropViewTest, DimsTheScreenAndShowsTheDraggedAreaClearInAWhiteBorderWithItsSize) {
    const QColor dim(0, 0, 0, 102), white(255, 255, 255, 255), clear(0, 0, 0, 0);
    EXPECT_EQ(rendered(view).pixelColor(200, 150), dim) << "before a drag, all of it is dimmed";

    // The view's rectangle (50, 150, 100, 60) is widget columns 50 to 149, rows 90 to 149.
    press(view, {50, 150});
    dragTo(view, {150, 90});
    const QImage image = rendered(view);
    struct Probe {
        QPoint at;
        QColor color;
    };
    const Probe probes[] = {{{10, 10}, dim},     {{48, 120}, dim},    {{49, 120}, white}, {{50, 120}, clear},
                            {{149, 120}, clear}, {{150, 120}, white}, {{151, 120}, dim},  {{100, 89}, white},
                            {{100, 90}, clear},  {{100, 150}, white}, {{100, 151}, dim},  {{300, 250}, dim}};
    for (const Probe& probe : probes) {
        EXPECT_EQ(image.pixelColor(probe.at), probe.color)
            << probe.at.x() << "," << probe.at.y() << " is "
            << image.pixelColor(probe.at).name(QColor::HexArgb).toStdString();
    }
    // The two labels, "100" and "60", stand right of the rectangle and below it: white text
    // somewhere in the 40-point band under its right edge.
    int whitePixels = 0;
    for (int x = 150; x < 220; ++x) {
        for (int y = 150; y < 190; ++y) {
            if (image.pixelColor(x, y).lightness() > 200) ++whitePixels;
        }
    }
    EXPECT_GT(whitePixels, 20);

    release(view, {150, 90});
    EXPECT_EQ(rendered(view).pixelColor(100, 120), dim) << "after the release nothing is held clear";
}

TEST(CropViewLabelsTest, SizesRoundUpAndLabelsStayOnScreen) {
    EXPECT_EQ(TRCropView::sizeLabelText(17.2), QStringLiteral("18"));
    EXPECT_EQ(TRCropView::sizeLabelText(17.0), QStringLiteral("17"));
    EXPECT_EQ(TRCropView::sizeLabelText(0.4), QStringLiteral("1"));
    EXPECT_EQ(TRCropView::sizeLabelText(0), QStringLiteral("0"));

    // A 400-point wide view; label texts 20 and 18 points wide.
    struct Case {
        const char* name;
        QRectF selection;
        QPointF width, height;
    };
    const Case cases[] = {
        {"in the middle", {50, 100, 100, 50}, {153, 82}, {153, 67}},
        {"touching the right edge", {300, 100, 100, 50}, {377, 82}, {379, 67}},
        {"touching the bottom edge", {50, 0, 100, 50}, {153, 15}, {153, 0}},
        {"a little above the bottom", {50, 20, 100, 50}, {153, 15}, {153, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto origins = TRCropView::labelOrigins(c.selection, 400, 20, 18);
        EXPECT_EQ(origins.width, c.width);
        EXPECT_EQ(origins.height, c.height);
    }

    // A drag step redraws the old and new rectangles with room for the border and the labels.
    EXPECT_EQ(TRCropView::dirtyRect({100, 100, 50, 50}, {120, 90, 60, 40}, {0, 0, 400, 300}), QRectF(99, 49, 122, 102));
    // A rectangle without width still had its border and labels drawn: it counts.
    EXPECT_EQ(TRCropView::dirtyRect({10, 10, 0, 50}, {10, 10, 30, 50}, {0, 0, 400, 300}), QRectF(9, 0, 72, 61));
}

// The bar's holder off what it must not cover, y up, on a 640 × 480 view: 16 points below the
// first area it covers, else as far above it, else where it was.
TEST(CropViewHolderTest, TheHolderMovesBelowWhatItCoversElseAboveElseStays) {
    const QRectF bounds(0, 0, 640, 480);
    const QRectF hint(136, 210, 369, 60);
    struct Case {
        const char* name;
        QRectF holder;
        std::vector<QRectF> keepClear;
        QRectF placed;
    } cases[] = {
        {"covering nothing, it stays", {120, 300, 400, 60}, {hint}, {120, 300, 400, 60}},
        {"over the hint: below it", {120, 210, 400, 60}, {hint}, {120, 134, 400, 60}},
        {"touching the hint's edge counts", {120, 269, 400, 60}, {hint}, {120, 134, 400, 60}},
        {"no room below: above it", {120, 20, 400, 60}, {QRectF(100, 40, 300, 50)}, {120, 106, 400, 60}},
        {"below blocked by another area: above",
         {120, 210, 400, 60},
         {hint, QRectF(200, 100, 50, 60)},
         {120, 286, 400, 60}},
        {"no room anywhere: it stays", {120, 200, 400, 60}, {QRectF(0, 60, 640, 380)}, {120, 200, 400, 60}},
        {"off the labels, the hint below them: above the labels",
         {120, 250, 400, 60},
         {QRectF(300, 280, 40, 40), hint},
         {120, 336, 400, 60}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TRCropView::clearPlace(c.holder, bounds, c.keepClear), c.placed)
            << c.name << ": " << describe(TRCropView::clearPlace(c.holder, bounds, c.keepClear));
    }
}

TEST(DraggableViewTest, MovesByItsBackgroundOnlyWithinTheViewHoldingIt) {
    QWidget screen;
    screen.resize(400, 300);
    auto* bar = new tarvo::test::FixedSizeView({100, 40});
    bar->resize(100, 40);
    auto* holder = new DraggableView(bar, &screen);
    holder->setGeometry(50, 50, 100, 40);
    EXPECT_EQ(bar->parentWidget(), holder);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 100, 40));
    EXPECT_EQ(holder->cursor().shape(), Qt::OpenHandCursor);

    const auto moveTo = [&](QPoint inScreen) {
        const QPoint local = holder->mapFrom(&screen, inScreen);
        sendMouse(*holder, QEvent::MouseMove, local, Qt::NoButton, Qt::LeftButton);
    };
    // Taken 10 points from its left and top edges.
    press(*holder, {10, 10});
    EXPECT_TRUE(holder->isDragging());
    EXPECT_EQ(holder->cursor().shape(), Qt::ClosedHandCursor);
    moveTo({110, 160});
    EXPECT_EQ(holder->pos(), QPoint(100, 150));
    // A step that would leave the screen is dropped, short of the edge; the next one inside counts.
    moveTo({360, 160});
    EXPECT_EQ(holder->pos(), QPoint(100, 150));
    moveTo({310, 270});
    EXPECT_EQ(holder->pos(), QPoint(300, 260)) << "touching the edges is inside";
    moveTo({0, 0});
    EXPECT_EQ(holder->pos(), QPoint(300, 260));
    moveTo({20, 20});
    EXPECT_EQ(holder->pos(), QPoint(10, 10));
    release(*holder, holder->mapFrom(&screen, QPoint(20, 20)));
    EXPECT_FALSE(holder->isDragging());
    EXPECT_EQ(holder->cursor().shape(), Qt::OpenHandCursor);

    // The crop view shows a crosshair, the holder on it a hand.
    TRCropView cropView(QSizeF(400, 300));
    EXPECT_EQ(cropView.cursor().shape(), Qt::CrossCursor);
}

// The window selector on the suite's one screen, over a window list of the test's.
class WindowSelectorTest : public testing::Test {
protected:
    WindowSelectorTest() {
        screen_ = QGuiApplication::primaryScreen();
        WindowFinder::Dependencies finderDeps;
        finderDeps.windows = [this] {
            ++listings;
            return windows;
        };
        finderDeps.ownProcessId = 1;
        WindowSelectorView::Dependencies deps;
        deps.finder = std::make_shared<const WindowFinder>(std::move(finderDeps));
        deps.clock = &clock;
        deps.mouseLocation = [this] { return mouse; };
        view = std::make_unique<WindowSelectorView>(screen_, std::move(deps));
        view->resize(screen_->geometry().size());
    }

    // A point of the screen's Qt coordinates (y down) as the global space has it.
    QPointF global(QPoint qt) const { return {double(qt.x()), double(screen_->geometry().height() - qt.y())}; }
    void moveMouse(QPoint qt, double seconds) {
        mouse = global(qt);
        clock.set(seconds);
        sendMouse(*view, QEvent::MouseMove, qt, Qt::NoButton, Qt::NoButton);
    }
    QRectF highlighted() const {
        return view->highlightedResult() ? view->highlightedResult()->screenLocalRect() : QRectF();
    }
    // A window's frame (Qt coordinates) as the screen's y-up rectangle.
    QRectF local(const QRect& qt) const {
        return {double(qt.x()), double(screen_->geometry().height() - qt.y() - qt.height()), double(qt.width()),
                double(qt.height())};
    }

    QScreen* screen_ = nullptr;
    std::vector<plat::x11::OnScreenWindow> windows{listedWindow(kLeft, "Left"), listedWindow(kRight, "Right")};
    int listings = 0;
    tarvo::test::FakeClock clock;
    QPointF mouse;
    std::unique_ptr<WindowSelectorView> view;

    static constexpr QRect kLeft{20, 20, 200, 150};
    static constexpr QRect kRight{300, 40, 200, 150};
};

TEST_F(WindowSelectorTest, TheHighlightFollowsThePointerAtMostThirtyTimesASecond) {
    mouse = global({50, 50});
    view->applyInitialHighlight();
    EXPECT_EQ(highlighted(), local(kLeft)) << "entering window mode lights the window under the pointer up";

    moveMouse({350, 60}, 1.0);
    EXPECT_EQ(highlighted(), local(kRight));
    // Within a thirtieth of a second of the last accepted movement: dropped, never replayed.
    const int listed = listings;
    moveMouse({60, 60}, 1.03);
    EXPECT_EQ(highlighted(), local(kRight));
    EXPECT_EQ(listings, listed) << "a dropped movement makes no hit test";
    moveMouse({60, 60}, 1.0 + 1.0 / 30 + 0.001);
    EXPECT_EQ(highlighted(), local(kLeft));

    // Over no window, and out of the view: nothing lit.
    moveMouse({700, 500}, 2.0);
    EXPECT_EQ(view->highlightedResult(), nullptr);
    moveMouse({60, 60}, 3.0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(view->highlightedResult(), nullptr);
}

TEST_F(WindowSelectorTest, DimsTheScreenAndTintsTheHighlightedWindowBlue) {
    mouse = global({50, 50});
    view->applyInitialHighlight();
    const QImage image = rendered(*view);
    const QColor dim(0, 0, 0, 102);
    EXPECT_EQ(image.pixelColor(10, 10), dim);
    EXPECT_EQ(image.pixelColor(400, 100), dim) << "another window is only dimmed";
    const QColor tint = image.pixelColor(100, 100);
    // Half-transparent light blue, give or take the rounding of premultiplied alpha.
    EXPECT_NEAR(tint.alpha(), 128, 1);
    EXPECT_NEAR(tint.red(), 118, 2);
    EXPECT_NEAR(tint.green(), 177, 2);
    EXPECT_NEAR(tint.blue(), 231, 2);
    EXPECT_EQ(image.pixelColor(kLeft.topLeft()), tint);
    EXPECT_EQ(image.pixelColor(kLeft.bottomRight()), tint);
    EXPECT_EQ(image.pixelColor(kLeft.bottomRight() + QPoint(1, 1)), dim);
}

TEST_F(WindowSelectorTest, ALeftClickPicksTheWindowUnderThePointer) {
    struct Picks final : TRWindowSelectorViewDelegate {
        void windowSelectorViewDidSelectWindowResult(WindowSelectorView&,
                                                     const TRWindowSelectionResult& result) override {
            picked.push_back(result.screenLocalRect());
            screens.push_back(result.screen());
        }
        std::vector<QRectF> picked;
        std::vector<QScreen*> screens;
    } picks;
    view->setDelegate(&picks);
    mouse = global({350, 60});
    press(*view, {350, 60});
    press(*view, {350, 60}, Qt::RightButton);
    // The desktop: nothing picked, the selection stays open.
    mouse = global({700, 500});
    press(*view, {700, 500});
    EXPECT_EQ(picks.picked, std::vector<QRectF>{local(kRight)});
    EXPECT_EQ(picks.screens, std::vector<QScreen*>{screen_});
}

TEST(CameraCursorTest, IsOurCameraWithItsHotSpotInTheMiddle) {
    const auto cursor = WindowSelectorView::cameraCursor();
    ASSERT_TRUE(cursor);
    const QImage image = cursor->pixmap().toImage();
    ASSERT_FALSE(image.isNull());
    const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
    EXPECT_EQ(size, QSizeF(32, 26)) << "the glyph and a margin for its shadow";
    EXPECT_EQ(cursor->hotSpot(), QPoint(16, 13));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // The body left of the lens is solid black.
    const QColor body = image.pixelColor(int(8 * image.devicePixelRatio()), int(16 * image.devicePixelRatio()));
    EXPECT_EQ(body.alpha(), 255);
    EXPECT_LT(body.lightness(), 40);
}

// The overlay window's keys: Space, Escape and the arrows announced with their codes, others not.
TEST(OverlayWindowKeysTest, AnnouncesTheSelectionKeysAndSwallowsTheRest) {
    struct Heard {
        QString name;
        TROverlayWindow* window;
        QVariantMap userInfo;
    };
    std::vector<Heard> heard;
    std::vector<plat::ObserverToken> tokens;
    for (const QString& name : {TROverlayWindow::didPressSpaceNotification, TROverlayWindow::didPressEscapeNotification,
                                TROverlayWindow::didPressArrowKeyNotification}) {
        tokens.push_back(
            plat::NotificationCenter::defaultCenter().addObserver(name, [&heard, name](const std::any& object) {
                const auto& notification = std::any_cast<const TROverlayWindow::KeyNotification&>(object);
                heard.push_back({name, notification.window, notification.userInfo});
            }));
    }
    TROverlayWindow window(QRectF(0, 0, 200, 100));
    struct Case {
        Qt::Key key;
        QString notification;  // empty: none
        std::optional<int> code;
    };
    const Case cases[] = {
        {Qt::Key_Space, TROverlayWindow::didPressSpaceNotification, std::nullopt},
        {Qt::Key_Escape, TROverlayWindow::didPressEscapeNotification, std::nullopt},
        {Qt::Key_Left, TROverlayWindow::didPressArrowKeyNotification, 123},
        {Qt::Key_Right, TROverlayWindow::didPressArrowKeyNotification, 124},
        {Qt::Key_Down, TROverlayWindow::didPressArrowKeyNotification, 125},
        {Qt::Key_Up, TROverlayWindow::didPressArrowKeyNotification, 126},
        {Qt::Key_A, {}, std::nullopt},
        {Qt::Key_Return, {}, std::nullopt},
        {Qt::Key_Tab, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        heard.clear();
        QKeyEvent event(QEvent::KeyPress, c.key, Qt::NoModifier);
        event.ignore();
        QCoreApplication::sendEvent(&window, &event);
        EXPECT_TRUE(event.isAccepted()) << "every key ends at the window";
        if (c.notification.isEmpty()) {
            EXPECT_TRUE(heard.empty());
            continue;
        }
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].name, c.notification);
        EXPECT_EQ(heard[0].window, &window);
        if (c.code) {
            const QVariant code = heard[0].userInfo.value(TROverlayWindow::arrowKeyCodeKey);
            EXPECT_EQ(code.metaType(), QMetaType::fromType<std::uint16_t>());
            EXPECT_EQ(code.toInt(), *c.code);
        } else {
            EXPECT_TRUE(heard[0].userInfo.isEmpty());
        }
    }
}

}  // namespace
