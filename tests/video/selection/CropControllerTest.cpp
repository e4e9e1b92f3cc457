// The selection controller on the offscreen platform with two screens (OffscreenScreens.h): where the
// bar goes, the modes and keys, what is selected and when the session ends instead, and the
// bar's way into and out of the studio overlay. The coordinator, the studio frame editor and the
// window list are doubles.

#include "platform/ui/OverlayWindow.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/video/capture/FakeCaptureSystem.h"
#include "tests/video/controls/OffscreenScreens.h"
#include "tests/video/selection/SelectionFakes.h"
#include "tests/video/shell/SessionFakes.h"
#include "video/selection/CropController.h"
#include "video/selection/StudioOverlayView.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarvo::video;
using tarvo::test::describe;
using tarvo::test::FakeCropDelegate;
using tarvo::test::FakeStudioOverlay;
using tarvo::test::FakeStudioViews;
using tarvo::test::listedWindow;
using tarvo::test::screenAt;
using tarvo::test::sendKey;
using tarvo::test::SessionEnds;

// Delivers the event straight to the widget and returns once it is handled, so a test can check
// the result on its next line. `position` is in the widget's own coordinates with y down.
// `buttons` is the state after the event: a press includes its own button, and a release leaves it
// out, as in the release of the left button while the right one is still held.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint position, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(position), widget->mapToGlobal(QPointF(position)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Paints the view into an image of its own, so translucent colours can be read with their alpha
// instead of blended with what lies behind. Passing only DrawChildren leaves out the window
// background that Qt would otherwise fill in from the palette.
QImage rendered(QWidget* view) {
    QImage image(view->size(), QImage::Format_ARGB32);
    // A new QImage has undefined contents; without the fill, pixels the view leaves alone or
    // paints translucently would give random values.
    image.fill(Qt::transparent);
    view->render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Holds the doubles and every controller a test makes. Controllers live until TearDown, so in the
// tests that loop over cases the earlier ones usually remain started while the next case runs.
// That is why the loops empty the logs they read and compare the number of session ends with its
// value before the case.
class CropControllerTest : public tarvo::test::OffscreenScreensTest {
protected:
    // Stopping comes first, while the doubles that the controllers call are still alive. Objects
    // handed to deleteLater would otherwise wait for an event loop, and none runs here, so their
    // deletion is forced before the next test begins.
    void TearDown() override {
        for (auto& controller : controllers_) controller->stop();
        controllers_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A controller on the doubles; with `frameEditor` false, on the product's studio views.
    CropController& makeController(bool withDelegate = true, bool frameEditor = true) {
        // The lambdas capture the fixture and read `mouse` and `windows` at the time of the call,
        // so a test sets these before it starts the controller. Opened addresses are only written
        // down, and the answer is false, as from a system that could not open them.
        CropController::Dependencies deps;
        if (frameEditor) deps.studioViews = studioViews;
        deps.openURL = [this](const QUrl& url) {
            opened.push_back(url.toString().toStdString());
            return false;
        };
        deps.mouseLocation = [this] { return mouse; };
        WindowFinder::Dependencies finder;
        finder.windows = [this] { return windows; };
        finder.ownProcessId = 1;
        deps.windowFinder = std::make_shared<const WindowFinder>(std::move(finder));
        deps.clock = &clock;
        controllers_.push_back(std::make_unique<CropController>(std::move(deps)));
        if (withDelegate) controllers_.back()->setDelegate(&delegate);
        // The reference stays good when later calls make the vector grow, because the vector holds
        // pointers and the controllers themselves do not move.
        return *controllers_.back();
    }

    // A point of a screen's own coordinates (y up from its bottom-left corner) in the global space.
    static QPointF onScreen(int index, QPointF local) {
        // In a space with y up, the smallest y is the lower edge, so QRectF's topLeft() is the
        // screen's bottom-left corner. On the second screen, whose origin is (1280, -168), the
        // local point (500, 400) becomes (1780, 232).
        return local + plat::ui::ScreenSpace::current().globalFrame(static_cast<std::size_t>(index)).topLeft();
    }

    FakeCropDelegate delegate;
    std::shared_ptr<FakeStudioViews> studioViews = std::make_shared<FakeStudioViews>();
    std::vector<std::string> opened;
    // The middle of the 1280 × 800 primary screen. It is worked out while the fixture is being
    // constructed, before SetUp runs, so the screens have to exist by then.
    QPointF mouse = onScreen(0, {640, 400});
    std::vector<plat::x11::OnScreenWindow> windows;
    tarvo::test::FakeClock clock;
    SessionEnds ends;

private:
    // Declared last and so destroyed first: the controllers keep pointers to `delegate` and
    // `clock` above.
    std::vector<std::unique_ptr<CropController>> controllers_;
};

// Starts one selection for each pointer position and checks both the overlays and the place of the
// bar's holder. The same window and content checks run on both screens; the holder and the frame
// editor are expected on the pointer's screen alone.
TEST_F(CropControllerTest, CoversEveryScreenAndPutsTheBarBelowThePointerOnItsScreen) {
    struct Case {
        const char* name;
        int screen;       // -1: the pointer is on no screen
        QPointF pointer;  // the screen's own coordinates; global when on no screen
        QPointF holder;   // the holder's origin there, y up
    };
    // The 400 × 60 holder is centred under the pointer with its top 150 points below it: (500,
    // 400) gives x = 500 - 200 = 300 and y = 400 - 150 - 60 = 190. At (10, 100) the raw origin
    // (-190, -110) passes two edges, and both coordinates become 150. At x 824 the right side
    // would be at 1024, the screen's width, so x becomes 1024 - 400 - 150 = 474.
    const Case cases[] = {
        {"in the middle of the second screen", 1, {500, 400}, {300, 190}},
        {"on the primary screen", 0, {640, 700}, {440, 490}},
        {"near the bottom-left corner", 1, {10, 100}, {150, 150}},
        {"1 point left of the right edge", 1, {823, 400}, {623, 190}},
        {"reaching the right edge", 1, {824, 400}, {474, 190}},
        {"on no screen", -1, {1290, 700}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.events.clear();
        // Overlays recorded for the previous case are dropped, and the log is emptied above, so
        // the checks below see what this start adds.
        studioViews->overlays.clear();
        mouse = c.screen < 0 ? c.pointer : onScreen(c.screen, c.pointer);
        CropController& controller = makeController();
        controller.start(SelectionMode::crop);

        const auto& overlays = controller.screenOverlays();
        ASSERT_EQ(overlays.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const ScreenOverlay& overlay = overlays[static_cast<std::size_t>(i)];
            EXPECT_EQ(overlay.screen, screenAt(i));
            ASSERT_TRUE(overlay.window);
            EXPECT_EQ(overlay.window->frame(), screenAt(i)->geometry());
            EXPECT_TRUE(overlay.window->isVisible());
            EXPECT_EQ(overlay.window->level(), plat::ui::window_level::overlay);
            EXPECT_EQ(overlay.window->contentView(), overlay.cropView);
            const bool mouseScreen = i == c.screen;
            EXPECT_EQ(bool(overlay.draggableView), mouseScreen);
            EXPECT_EQ(bool(overlay.studioOverlay()), mouseScreen) << "the frame editor goes under the pointer only";
            // Studio content exists on each screen from the start, even in crop mode, so a later
            // switch finds something to show where there is no frame editor.
            EXPECT_TRUE(overlay.studioContent);
        }
        // The point (1290, 700) lies to the right of the primary screen and above the second one,
        // which ends at y = 600. The overlays still cover both screens, but no bar is requested.
        if (c.screen < 0) {
            EXPECT_TRUE(delegate.events.empty()) << "no screen asks for the bar";
            EXPECT_EQ(controller.recordingOverlay(), nullptr);
            continue;
        }
        EXPECT_EQ(delegate.events, std::vector<std::string>{"recordingControllerView"});
        EXPECT_EQ(delegate.barScreen, screenAt(c.screen));
        const ScreenOverlay& overlay = overlays[static_cast<std::size_t>(c.screen)];
        EXPECT_EQ(controller.recordingOverlay(), &overlay);
        EXPECT_EQ(overlay.recordingControllerView, delegate.bar);
        EXPECT_EQ(delegate.bar->parentWidget(), overlay.draggableView);
        EXPECT_EQ(overlay.draggableView->parentWidget(), overlay.cropView);
        // The table gives the holder's lower edge with y up, while widget geometry counts down
        // from the top. For y = 190 on the 768-point high screen the widget's y is 768 - 190 - 60
        // = 518.
        const qreal height = screenAt(c.screen)->geometry().height();
        EXPECT_EQ(overlay.draggableView->geometry(),
                  QRect(int(c.holder.x()), int(height - c.holder.y() - 60), 400, 60));
    }
}

// The placing rule on its own, without overlays. An edge counts as touched when the holder reaches
// it exactly, and then the holder is put 150 points inside that edge; one point of room is enough
// to leave it where it is. Each axis is handled separately.
TEST_F(CropControllerTest, PlacesTheHolderInsideTheScreenWhereItTouchesAnEdge) {
    const QSizeF screen(1024, 768);
    struct Case {
        QRectF raw;
        QPointF placed;
    };
    // Pairs on both sides of the limit: a right side at 1023 stays and one at 1024 moves x to 474.
    // A top at 767 stays, and one at 768 moves y to 768 - 60 - 150 = 558. A lower edge at y = 1
    // stays, although x = 0 in the same case moves to 150.
    const Case cases[] = {
        {{-190, -110, 400, 60}, {150, 150}}, {{623, 300, 400, 60}, {623, 300}}, {{624, 300, 400, 60}, {474, 300}},
        {{0, 1, 400, 60}, {150, 1}},         {{300, 708, 400, 60}, {300, 558}}, {{300, 707, 400, 60}, {300, 707}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CropController::placeHolder(c.raw, screen), QRectF(c.placed, c.raw.size())) << describe(c.raw);
    }
}

// Space takes the mode after the current one in the coordinator's list and wraps round at the end.
// With no coordinator, or when the list lacks the current mode, the mode stays as it was.
TEST_F(CropControllerTest, SpaceGoesThroughTheModesTheCoordinatorAllows) {
    struct Case {
        const char* name;
        std::vector<SelectionMode> allowed;
        bool withDelegate;
        std::vector<SelectionMode> afterEachSpace;
    };
    using enum SelectionMode;
    const Case cases[] = {
        {"a video session", {crop, window, studio}, true, {window, studio, crop, window}},
        {"a still session", {crop}, true, {crop, crop}},
        {"no coordinator", {}, false, {crop, crop}},
        {"a list without the current mode", {window, studio}, true, {crop, crop}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.allowedModes = c.allowed;
        CropController& controller = makeController(c.withDelegate);
        controller.start(crop);
        const auto& overlays = controller.screenOverlays();
        for (std::size_t i = 0; i < c.afterEachSpace.size(); ++i) {
            // Either screen's keys count; they reach the window through the view that has focus.
            const ScreenOverlay& overlay = overlays[i % 2];
            // The content view is looked up again for each Space, because the previous one may
            // have put another view into the window. The key goes to one screen only, yet the loop
            // below expects the new mode on both.
            sendKey(overlay.window->contentView(), Qt::Key_Space);
            const SelectionMode mode = c.afterEachSpace[i];
            ASSERT_EQ(controller.mode(), mode) << "after Space " << i + 1;
            for (const ScreenOverlay& each : overlays) {
                QWidget* content = mode == crop     ? static_cast<QWidget*>(each.cropView)
                                   : mode == window ? static_cast<QWidget*>(each.selectorView)
                                                    : each.studioContent.data();
                EXPECT_EQ(each.window->contentView(), content);
                EXPECT_TRUE(content->isVisible());
            }
        }
    }
    EXPECT_EQ(ends.count(), 0U);
}

// Runs the same keys in each mode. Only in studio mode may they have an effect, and Escape must
// work in all three.
TEST_F(CropControllerTest, EscapeEndsTheSessionInEveryModeAndArrowsMoveOnlyTheStudioFrame) {
    for (const SelectionMode mode : {SelectionMode::crop, SelectionMode::window, SelectionMode::studio}) {
        SCOPED_TRACE(int(mode));
        delegate.events.clear();
        studioViews->overlays.clear();
        const std::size_t endsBefore = ends.count();
        CropController& controller = makeController();
        controller.start(mode);
        ASSERT_EQ(studioViews->overlays.size(), 1u);
        FakeStudioOverlay* studio = studioViews->overlays.front();
        const QRectF frame = studio->selectionRect();
        // Starting already writes to the log, for example the request for the bar, so it is
        // emptied again to leave only what the keys cause.
        delegate.events.clear();

        // The last overlay belongs to the second screen, while the frame is on the first, so the
        // test also shows that arrows need not be pressed on the frame's own screen.
        QWidget* keyTarget = controller.screenOverlays().back().window->contentView();
        for (const Qt::Key key :
             {Qt::Key_Left, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_A, Qt::Key_Return}) {
            sendKey(keyTarget, key);
        }
        if (mode == SelectionMode::studio) {
            // Each arrow moves the frame a point; the coordinator hears each change in the global space.
            const QPointF origin = onScreen(0, frame.topLeft());
            const auto moved = [&](qreal dx, qreal dy) {
                return "studioSelectionDidChange " + describe(QRectF(origin + QPointF(dx, dy), frame.size()));
            };
            // Five arrows give five reports; A and Return add none. With y up, Left and Right take
            // x to -1 and back to 0, the two Downs take y to -1 and -2, and Up brings it to -1,
            // which is where the frame ends.
            EXPECT_EQ(delegate.events,
                      (std::vector<std::string>{moved(-1, 0), moved(0, 0), moved(0, -1), moved(0, -2), moved(0, -1)}));
            EXPECT_EQ(studio->selectionRect(), frame.translated(0, -1));
        } else {
            EXPECT_TRUE(delegate.events.empty());
            EXPECT_EQ(studio->selectionRect(), frame);
        }
        EXPECT_EQ(ends.count(), endsBefore) << "no other key ends anything";
        sendKey(keyTarget, Qt::Key_Escape);
        // Escape only reports the end. The overlays stay until someone calls stop(), so code that
        // handles the end may still use them.
        EXPECT_EQ(ends.count(), endsBefore + 1);
        EXPECT_EQ(controller.screenOverlays().size(), 2u) << "the coordinator tears the overlays down";
    }
}

// The arrow handler takes its key code from a loosely typed map, so anything but a known integer
// code under the right key must be ignored. The maps try no entry, text, a floating-point number,
// an integer that is no arrow's code, and the wrong key.
TEST_F(CropControllerTest, AnArrowWithoutAKeyCodeMovesNothing) {
    CropController& controller = makeController();
    controller.start(SelectionMode::studio);
    FakeStudioOverlay* studio = studioViews->overlays.front();
    const QRectF frame = studio->selectionRect();
    for (const QVariantMap& info :
         {QVariantMap{}, QVariantMap{{TROverlayWindow::arrowKeyCodeKey, QStringLiteral("123")}},
          QVariantMap{{TROverlayWindow::arrowKeyCodeKey, 123.0}}, QVariantMap{{TROverlayWindow::arrowKeyCodeKey, 49}},
          QVariantMap{{QStringLiteral("code"), 123}}}) {
        controller.handleOverlayArrowKeyPressed(info);
    }
    EXPECT_EQ(studio->selectionRect(), frame);
    // A good code at the end proves that the handler was live, so the maps above were refused for
    // their contents. This one moves the frame up by one point.
    controller.handleOverlayArrowKeyPressed({{TROverlayWindow::arrowKeyCodeKey, 126}});
    EXPECT_EQ(studio->selectionRect(), frame.translated(0, 1));
}

// A free area on the second screen: the local rectangle as dragged, the global one even and moved
// by the screen's origin (1280, -168); an even form below 17 × 17 ends the session instead.
TEST_F(CropControllerTest, AnAreaIsSelectedInItsEvenFormOnlyFromTheMinimumSize) {
    mouse = onScreen(1, {500, 400});
    struct Case {
        const char* name;
        QRectF dragged;
        bool accepted;
        QRectF global;
    };
    // Each value goes to a nearby even number: 17 becomes 16 and is refused, while 17.5 becomes 18
    // and passes, so 18 is the smallest side that can be selected. For the origin, 10.2 becomes 10
    // and 20.7 becomes 20; adding (1280, -168) gives (1290, -148). One side that is too small is
    // enough to refuse the area.
    const Case cases[] = {
        {"17 × 17, 16 × 16 when even", {10.2, 20.7, 17.0, 17.0}, false, {}},
        {"17.5 × 17.5, 18 × 18 when even", {10.2, 20.7, 17.5, 17.5}, true, {1290, -148, 18, 18}},
        {"wide but too low", {0, 0, 500, 16.9}, false, {}},
        {"a click without movement", {300, 300, 0, 0}, false, {}},
        {"the whole screen", {0, 0, 1024, 768}, true, {1280, -168, 1024, 768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.selections.clear();
        const std::size_t endsBefore = ends.count();
        CropController& controller = makeController();
        controller.start(SelectionMode::crop);
        TRCropView& view = *controller.screenOverlays()[1].cropView;
        // Calls the controller the way the crop view does when a drag finishes, which allows
        // fractional rectangles that are awkward to produce with mouse events.
        controller.cropViewDidFinishDraggingRect(view, c.dragged);
        if (c.accepted) {
            ASSERT_EQ(delegate.selections.size(), 1u);
            EXPECT_EQ(delegate.selections[0].screen, screenAt(1));
            EXPECT_EQ(delegate.selections[0].local, c.dragged);
            EXPECT_EQ(delegate.selections[0].global, c.global) << describe(delegate.selections[0].global);
            EXPECT_EQ(ends.count(), endsBefore);
        } else {
            EXPECT_TRUE(delegate.selections.empty());
            EXPECT_EQ(ends.count(), endsBefore + 1);
        }
    }
}

TEST_F(CropControllerTest, ADragReportsGlobalStepsAndARightClickOrAnEndedSessionSelectsNothing) {
    mouse = onScreen(0, {100, 100});
    CropController& controller = makeController();
    controller.start(SelectionMode::crop);
    // The drag takes place on the second screen although the pointer, and with it the bar, started
    // on the first: a selection may be made on either screen.
    TRCropView* view = controller.screenOverlays()[1].cropView;
    delegate.events.clear();
    // Widget (100, 100) to (200, 150) of the 768-point high second screen: y up 668 to 618.
    sendMouse(view, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, {200, 150}, Qt::NoButton, Qt::LeftButton);
    // The lower edge, local y 618, becomes 618 - 168 = 450 in the global space, and x becomes 100
    // + 1280 = 1380.
    EXPECT_EQ(delegate.events, std::vector<std::string>{"didDragSelection " + describe({1380, 450, 100, 50})});
    // A right click during the drag ends the session; the release that follows selects nothing.
    sendMouse(view, QEvent::MouseButtonPress, {200, 150}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(ends.count(), 1U);
    sendMouse(view, QEvent::MouseButtonRelease, {200, 150}, Qt::LeftButton, Qt::RightButton);
    EXPECT_TRUE(delegate.selections.empty());
    // Escape afterwards ends nothing more.
    sendKey(view, Qt::Key_Escape);
    EXPECT_EQ(ends.count(), 1U);
}

TEST_F(CropControllerTest, AWindowOnTheSecondScreenIsLitThereAndPickedWithThatScreensOrigin) {
    // Qt (1380, 300, 400, 200): on the second screen (100, 468, 400, 200) from its bottom-left corner.
    windows = {listedWindow({1380, 300, 400, 200}, "Editor")};
    // The middle of the listed window. It is set before the start, so the window is expected to be
    // lit at once, with no mouse movement.
    mouse = plat::ui::ScreenSpace::current().globalFromQt(QPointF(1580, 400));
    CropController& controller = makeController();
    controller.start(SelectionMode::window);
    const auto& overlays = controller.screenOverlays();
    WindowSelectorView* primary = overlays[0].selectorView;
    WindowSelectorView* second = overlays[1].selectorView;
    ASSERT_EQ(overlays[1].window->contentView(), second);
    ASSERT_TRUE(second->highlightedResult());
    EXPECT_EQ(second->highlightedResult()->screenLocalRect(), QRectF(100, 468, 400, 200));
    // Each screen's selector asked; only the window's own screen tints it.
    const QImage onSecond = rendered(second);
    const QImage onPrimary = rendered(primary);
    EXPECT_NEAR(onSecond.pixelColor(300, 200).blue(), 231, 2);
    // The window's middle is 568 points above the second screen's lower edge, which on the
    // 800-point high primary is widget y 800 - 568 = 232. A selector that ignored which screen the
    // window is on would tint this point; it has to keep the plain dimming, black at 102 / 255 =
    // 40 %.
    EXPECT_EQ(onPrimary.pixelColor(300, 232), QColor(0, 0, 0, 102));

    delegate.selections.clear();
    // The press alone picks the window; no release is needed.
    sendMouse(second, QEvent::MouseButtonPress, {300, 200}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(delegate.selections.size(), 1u);
    EXPECT_EQ(delegate.selections[0].screen, screenAt(1));
    EXPECT_EQ(delegate.selections[0].local, QRectF(100, 468, 400, 200));
    // Local y 468 less 168 gives 300. That equals the Qt value only because the window is centred
    // in the primary screen's height: 800 - 300 - 200 = 300.
    EXPECT_EQ(delegate.selections[0].global, QRectF(1380, 300, 400, 200));
    // A right click picks nothing and ends nothing.
    sendMouse(second, QEvent::MouseButtonPress, {300, 200}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(delegate.selections.size(), 1u);
    EXPECT_EQ(ends.count(), 0U);
}

// Qt announces a screen coming or going with these signals; the overlays were made for the old
// layout, so the selection ends and nothing is selected afterwards.
TEST_F(CropControllerTest, AScreenAddedOrRemovedEndsTheSelection) {
    for (const bool added : {true, false}) {
        SCOPED_TRACE(added ? "added" : "removed");
        const std::size_t endsBefore = ends.count();
        CropController& controller = makeController();
        controller.start(SelectionMode::crop);
        if (added) {
            // The signal is emitted by hand and the real list of screens does not change, so the
            // signal itself is what ends the session.
            emit qGuiApp->screenAdded(screenAt(1));
        } else {
            emit qGuiApp->screenRemoved(screenAt(1));
        }
        EXPECT_EQ(ends.count(), endsBefore + 1);
        // At 300 × 200 the area is far above the minimum, so only the ended session can be the
        // reason that nothing is selected.
        controller.cropViewDidFinishDraggingRect(*controller.screenOverlays()[0].cropView, {0, 0, 300, 200});
        EXPECT_TRUE(delegate.selections.empty());
        controller.stop();
        emit qGuiApp->screenAdded(screenAt(1));
        EXPECT_EQ(ends.count(), endsBefore + 1) << "a stopped selection listens no more";
    }
}

TEST_F(CropControllerTest, EveryStopTellsTarvoMenuToCloseItsHintAndLetsTheOverlaysGo) {
    CropController& controller = makeController();
    controller.start(SelectionMode::crop);
    // QPointer turns null when its object is deleted, which lets the test see the windows go after
    // the controller has dropped its overlays.
    std::vector<QPointer<TROverlayWindow>> windowsShown;
    for (const ScreenOverlay& overlay : controller.screenOverlays()) windowsShown.push_back(overlay.window);
    QPointer<QWidget> bar = delegate.bar;

    controller.stop();
    EXPECT_EQ(opened, std::vector<std::string>{"tarvo-menu://close-onboarding"});
    EXPECT_TRUE(controller.screenOverlays().empty());
    EXPECT_EQ(controller.mode(), SelectionMode::crop);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& window : windowsShown) EXPECT_FALSE(window) << "the overlay windows are gone";
    // The bar sat inside an overlay's widgets, and Qt deletes children with their parent. stop()
    // therefore has to take it out before the windows are deleted; with no parent left, the test
    // deletes it itself.
    ASSERT_TRUE(bar) << "the bar's view belongs to the bar";
    EXPECT_EQ(bar->parentWidget(), nullptr);
    delete bar.data();

    // The second stop, at the session's teardown, opens it again; so does a stop of no selection.
    controller.stop();
    makeController().stop();
    // One address from the first stop, one from the repeated stop and one from a controller that
    // was never started: stop() opens it regardless of state.
    EXPECT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened.back(), "tarvo-menu://close-onboarding");
    // Keys after the stop reach no controller.
    TROverlayWindow window(QRectF(0, 0, 100, 100));
    sendKey(&window, Qt::Key_Escape);
    // stop() does not report an end of its own, so a coordinator that calls it in answer to an end
    // is not called back again.
    EXPECT_EQ(ends.count(), 0U);
}

// Follows one bar widget as it changes parents between the holder and the frame editor. The order
// matters: whichever mode follows studio, the bar must be back in its holder, and the coordinator
// hears of entering and leaving in pairs.
TEST_F(CropControllerTest, StudioModeTakesTheBarAndGivesItBackToItsHolder) {
    CropController& controller = makeController();
    controller.start(SelectionMode::crop);
    const ScreenOverlay& overlay = *controller.recordingOverlay();
    FakeStudioOverlay* studio = studioViews->overlays.front();
    QWidget* bar = delegate.bar;
    // The user moved the holder before studio mode.
    overlay.draggableView->move(200, 300);
    delegate.events.clear();

    controller.switchMode(SelectionMode::window);
    EXPECT_EQ(bar->parentWidget(), overlay.draggableView) << "window mode hides the bar with the crop view";
    EXPECT_FALSE(bar->isVisible());
    controller.switchMode(SelectionMode::studio);
    EXPECT_EQ(studio->controllerView(), bar);
    EXPECT_EQ(bar->parentWidget(), studio);
    EXPECT_TRUE(bar->isVisible());
    controller.switchMode(SelectionMode::window);
    EXPECT_EQ(bar->parentWidget(), overlay.draggableView);
    // Back in the holder, the bar fills it from its top-left corner again; a position left over
    // from the studio overlay would put it partly or wholly outside.
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 400, 60));
    controller.switchMode(SelectionMode::studio);
    controller.switchMode(SelectionMode::crop);
    EXPECT_EQ(bar->parentWidget(), overlay.draggableView);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(overlay.draggableView->pos(), QPoint(200, 300)) << "the holder kept its place";
    // Entering tells the frame in place too: the coordinator puts the webcam window by it.
    const std::string framed = "studioSelectionDidChange " + describe(QRectF(320, 200, 640, 400));
    // The first switch to window mode leaves no entry, and each later pair comes from one visit to
    // studio mode. The primary screen's global origin is (0, 0), so the frame's local and global
    // rectangles are the same.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"didEnterStudioMode", framed, "didLeaveStudioMode",
                                                         "didEnterStudioMode", framed, "didLeaveStudioMode"}));
}

TEST_F(CropControllerTest, TheStudioFrameIsSelectedInItsEvenFormOnlyFromTheMinimumSize) {
    struct Case {
        QRectF frame;
        bool accepted;
    };
    // In the first case 100.5, 200.5 and 640.5 become 100, 200 and 640. In the second the width of
    // 17 becomes 16 and ends the session, even though the height of 400 is ample.
    for (const Case& c : {Case{{100.5, 200.5, 640.5, 360}, true}, Case{{100, 200, 17, 400}, false}}) {
        SCOPED_TRACE(describe(c.frame));
        delegate.selections.clear();
        studioViews->overlays.clear();
        const std::size_t endsBefore = ends.count();
        CropController& controller = makeController();
        controller.start(SelectionMode::studio);
        // The double takes whatever frame it is given, so a frame narrower than the 80 points
        // passed to the studio views can reach the controller's own check.
        studioViews->overlays.front()->setSelection(c.frame);
        controller.startStudioRecording();
        if (c.accepted) {
            ASSERT_EQ(delegate.selections.size(), 1u);
            EXPECT_EQ(delegate.selections[0].screen, screenAt(0));
            EXPECT_EQ(delegate.selections[0].local, c.frame);
            EXPECT_EQ(delegate.selections[0].global, QRectF(100, 200, 640, 360));
        } else {
            EXPECT_TRUE(delegate.selections.empty());
            EXPECT_EQ(ends.count(), endsBefore + 1);
        }
    }
    // One entry for each of the two starts; this list is not cleared between the cases.
    EXPECT_EQ(studioViews->minSizes, (std::vector<qreal>{80, 80}));
}

// The program's studio views: the frame editor under the pointer with the bar beside it, a dim
// view on the other screen, and the bar's record button records the frame shown.
TEST_F(CropControllerTest, TheProgramsStudioViewsFrameOnThePointersScreenAndDimTheOthers) {
    CropController& controller = makeController(true, /*frameEditor=*/false);
    controller.start(SelectionMode::crop);
    QWidget* bar = delegate.bar;
    delegate.events.clear();
    controller.switchMode(SelectionMode::studio);
    const auto& overlays = controller.screenOverlays();
    ASSERT_EQ(overlays.size(), 2u);
    auto* editor = qobject_cast<StudioOverlayView*>(overlays[0].studioOverlay());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(overlays[0].window->contentView(), editor);
    // The primary screen is 1280 × 800: half of it is 640 × 400, centred.
    EXPECT_EQ(editor->selectionRect(), QRectF(320, 200, 640, 400));
    EXPECT_EQ(editor->controllerView(), bar);
    EXPECT_EQ(bar->parentWidget(), editor);

    EXPECT_EQ(overlays[1].studioOverlay(), nullptr);
    EXPECT_EQ(overlays[1].window->contentView(), overlays[1].studioContent);
    // The dim view is rendered onto a transparent image, so the pixel keeps the view's own
    // opacity: 0.45 × 255 = 114.75, or about 115.
    const QColor dim = rendered(overlays[1].studioContent).pixelColor(10, 10);
    EXPECT_EQ(dim.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(dim.alpha(), 115, 1) << "black at 45 %";

    // The frame in place and every change go to the coordinator in the global space.
    editor->setSelectionRect(QRectF(100.5, 200, 641, 360));
    EXPECT_EQ(delegate.takeEvents(),
              (std::vector<std::string>{"didEnterStudioMode",
                                        "studioSelectionDidChange " + describe(QRectF(320, 200, 640, 400)),
                                        "studioSelectionDidChange " + describe(QRectF(100.5, 200, 641, 360))}));
    controller.startStudioRecording();
    ASSERT_EQ(delegate.selections.size(), 1u);
    EXPECT_EQ(delegate.selections[0].screen, screenAt(0));
    // The reports above carry the frame exactly as set; evening happens only when recording
    // starts, where x 100.5 becomes 100 and the width 641 becomes 640.
    EXPECT_EQ(delegate.selections[0].global, QRectF(100, 200, 640, 360));
}

// The level must change on the windows of both screens, and the change must be reversible during
// one selection without a new start.
TEST_F(CropControllerTest, PriorityMovesTheOverlaysBetweenTheOverlayAndTheNormalLevel) {
    CropController& controller = makeController();
    controller.start(SelectionMode::crop);
    controller.setPriorityForWindows(false);
    for (const ScreenOverlay& overlay : controller.screenOverlays()) {
        EXPECT_EQ(overlay.window->level(), plat::ui::window_level::normal);
    }
    controller.setPriorityForWindows(true);
    for (const ScreenOverlay& overlay : controller.screenOverlays()) {
        EXPECT_EQ(overlay.window->level(), plat::ui::window_level::overlay);
    }
}

}  // namespace
