/*
 * Checks the small widgets of the control bar by sending them input and comparing both the state
 * they report and the pixels they draw. Clicks and hovering mostly go through a shown window, so
 * that Qt itself picks the widget under the pointer; such tests must wait until the window is
 * exposed. Colours and widths are read from grabbed images, so layout sizes and sample points have
 * to agree. Effects that arrive through the event loop, such as entering a button or a timer step,
 * are awaited with waitUntil.
 */
#include "tests/support/Wait.h"
#include "video/controls/ControlButtons.h"
#include "video/controls/ControlImages.h"
#include "video/controls/RecordingTimeLabel.h"
#include "video/controls/TRProgressBar.h"

#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

using namespace tarvo::video;

// One button of each kind, side by side in a shown window, so that events can come through the
// window as the pointer would send them.
struct ButtonRow {
    // Adding a button to the layout makes it a child of the window, which then deletes it. The raw
    // pointers below are therefore never deleted here. Waiting for exposure at the end means that
    // the window handle exists and can take events once a row is built.
    ButtonRow() {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(10);
        for (ControlButton* button : buttons()) {
            layout->addWidget(button);
            button->setImage(QStringLiteral("check"));
            QObject::connect(button, &ControlButton::clicked, [this, button] { ++clicks[button]; });
        }
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    std::vector<ControlButton*> buttons() { return {circle, controller, menu}; }
    // A point of the button in the window's coordinates.
    QPoint inWindow(ControlButton* button, QPoint local) const { return button->mapTo(&window, local); }

    QWidget window;
    CircleButton* circle = new CircleButton;
    ControllerButton* controller = new ControllerButton;
    ShowMenuButton* menu = new ShowMenuButton;
    std::map<ControlButton*, int> clicks;
};

// Sends one left press and one release through the window at window points.
void pressAndRelease(QWidget& window, QPoint press, QPoint release) {
    // The handle exists only once the window has been created natively, so the window must be
    // shown before this is called.
    QWindow* handle = window.windowHandle();
    QTest::mouseMove(handle, press);
    QTest::mousePress(handle, Qt::LeftButton, {}, press);
    // The pointer is moved before the release so that the pressed button can notice it leaving. Qt
    // keeps sending mouse events to the widget that was pressed until the release, so a release
    // elsewhere still reaches that button.
    QTest::mouseMove(handle, release);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, release);
}

// The buttons are neither shown nor laid out, so these sizes must come from construction alone.
TEST(ControlButtonsTest, ButtonsHaveTheirSizes) {
    EXPECT_EQ(CircleButton().size(), QSize(48, 48));
    EXPECT_EQ(ControllerButton().size(), QSize(32, 32));
    EXPECT_EQ(ShowMenuButton().size(), QSize(16, 16));
}

// The action comes on a release inside an enabled button only; the press may land on the image.
TEST(ControlButtonsTest, ActsOnlyWhenReleasedInsideWhileEnabled) {
    struct Case {
        const char* name;
        bool enabled;
        bool releaseOutside;
        Qt::MouseButton button;
        int clicks;
    };
    const Case cases[] = {
        {"press and release on the image", true, false, Qt::LeftButton, 1},
        {"release outside", true, true, Qt::LeftButton, 0},
        {"disabled", false, false, Qt::LeftButton, 0},
        {"right button", true, false, Qt::RightButton, 0},
    };
    for (const Case& c : cases) {
        // A new row per case starts the click counts at zero. A button that never clicked has no
        // entry in the map, and reading it through the index operator yields 0.
        ButtonRow row;
        for (ControlButton* button : row.buttons()) {
            SCOPED_TRACE(std::string(c.name) + " on " + button->metaObject()->className());
            button->setEnabled(c.enabled);
            const QPoint centre = row.inWindow(button, button->rect().center());
            // Four pixels past the right edge falls in the 10-pixel gap or margin, so the release
            // lands on no neighbouring button. For the 48-pixel circle this is local x = 52, while
            // the next button starts no earlier than 58.
            const QPoint outside = row.inWindow(button, QPoint(button->width() + 4, button->height() / 2));
            if (c.button == Qt::LeftButton) {
                pressAndRelease(row.window, centre, c.releaseOutside ? outside : centre);
            } else {
                // pressAndRelease sends only the left button, so other buttons use a plain click
                // at the centre.
                QTest::mouseClick(row.window.windowHandle(), c.button, {}, centre);
            }
            EXPECT_EQ(row.clicks[button], c.clicks);
        }
    }
}

// The circle gets its press and release directly, with checks in between, because the active
// colour holds only while it is pressed. The toggle is lit by hovering instead, so its moves go
// through the window, which is where Qt works out that a widget has been entered.
TEST(ControlButtonsTest, PressAndHoverChangeTheLook) {
    ButtonRow row;
    CircleButton* circle = row.circle;
    const QPoint centre = circle->rect().center();
    QTest::mousePress(circle, Qt::LeftButton, {}, centre);
    EXPECT_EQ(circle->backgroundColor(), CircleButton::kActiveBackgroundColor);
    // Inside the oval, clear of the image: the colour drawn is the colour held.
    EXPECT_EQ(circle->grab().toImage().pixelColor(8, 24), CircleButton::kActiveBackgroundColor);
    QTest::mouseRelease(circle, Qt::LeftButton, {}, centre);
    EXPECT_EQ(circle->grab().toImage().pixelColor(8, 24), CircleButton::kDefaultBackgroundColor);

    ControllerButton* toggle = row.controller;
    QTest::mouseMove(row.window.windowHandle(), row.inWindow(toggle, toggle->rect().center()));
    // The rest of the test depends on the pointer being inside, so a timeout here ends it.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return toggle->isPointerInside(); }));
    EXPECT_EQ(toggle->backgroundColor(), ControllerButton::kActiveBackgroundColor);
    // Disabled, it goes dark and stays dark while the pointer is over it.
    toggle->setEnabled(false);
    EXPECT_EQ(toggle->backgroundColor(), ControllerButton::kDefaultBackgroundColor);
    // The point (1, 1) lies in the window's 10-pixel margin, away from the buttons. Leaving first
    // makes the next move a new entry, this time into a disabled button: the pointer is tracked
    // but the colour must stay dark.
    QTest::mouseMove(row.window.windowHandle(), QPoint(1, 1));
    QTest::mouseMove(row.window.windowHandle(), row.inWindow(toggle, toggle->rect().center()));
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return toggle->isPointerInside(); }));
    EXPECT_EQ(toggle->backgroundColor(), ControllerButton::kDefaultBackgroundColor);
}

// Setting a list shows its first image at once but leaves the step index where it was, so the next
// step moves on from the old position. Swapping lists in mid-cycle thus does not restart the
// animation.
TEST(ControlButtonsTest, ImagesCycleAndANewListContinuesFromTheOldIndex) {
    ControllerButton button;
    const QStringList mic{"mic_0", "mic_1", "mic_2", "mic_3"};
    button.setImages(mic);
    EXPECT_EQ(button.image(), "mic_0");
    QStringList shown;
    for (int step = 0; step < 5; ++step) {
        button.nextIcon();
        shown << button.image();
    }
    // Five steps over four images pass indices 1, 2, 3, 0 and 1, so the cycle wraps once.
    EXPECT_EQ(shown, QStringList({"mic_1", "mic_2", "mic_3", "mic_0", "mic_1"}));

    button.nextIcon();  // index 2
    const QStringList sound{"sound_0", "sound_1", "sound_2", "sound_3"};
    button.setImages(sound);
    EXPECT_EQ(button.image(), "sound_0");
    button.nextIcon();
    // The index was still 2 although sound_0 was on show, so one step leads to 3 and not to 1.
    EXPECT_EQ(button.image(), "sound_3");

    // A shorter list wraps instead of running past its end.
    button.setImages({"camera_on", "camera_off"});
    // The index goes from 3 to 4, and 4 modulo the 2 images is 0, hence camera_on.
    button.nextIcon();
    EXPECT_EQ(button.image(), "camera_on");

    button.setImage("mic_muted");
    // A single image replaces the list, and stepping with an empty list must leave that image
    // alone.
    EXPECT_TRUE(button.images().isEmpty());
    button.nextIcon();
    EXPECT_EQ(button.image(), "mic_muted");
}

TEST(ControlButtonsTest, TheTimerStepsTheCycleEveryHalfSecond) {
    ShowMenuButton button;
    EXPECT_EQ(button.cycleTimer().intervalAsDuration(), std::chrono::milliseconds(500));
    // The timer already runs on a new button, before it has any images to cycle through.
    EXPECT_TRUE(button.cycleTimer().isActive());
    button.setImages({"sound_0", "sound_1"});
    // Shortened so that the test need not wait for half-second steps. Seeing sound_1 and then
    // sound_0 again shows that the timer repeats and that the list wraps.
    button.cycleTimer().setInterval(5);
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return button.image() == "sound_1"; }));
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return button.image() == "sound_0"; }));
}

// Columns of the grabbed bar drawn in the progress colour.
int drawnProgressWidth(TRProgressBar& bar) {
    // Only the middle row is scanned. Columns in any colour other than the progress or body colour
    // fail the check, so a blended edge is caught as well. The grab is in device pixels, so the
    // count equals the widget's width in points only at a pixel ratio of 1.
    const QImage image = bar.grab().toImage();
    int width = 0;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, image.height() / 2) == TRProgressBar::kProgressColor) {
            ++width;
        } else {
            EXPECT_EQ(image.pixelColor(x, image.height() / 2), TRProgressBar::kBodyColor) << "column " << x;
        }
    }
    return width;
}

TEST(ControlButtonsTest, ProgressIsClampedAndItsWidthRoundedUp) {
    struct Case {
        double progress;
        double stored;
        int width;
    };
    // At a width of 300, a progress of 0.001 gives 0.3 pixels and is drawn as 1, so a recording
    // that has just begun is visible. Values outside 0 to 1 are stored as the nearest end. NaN is
    // stored as 0; it compares false with both limits, so an ordinary clamp would let it through.
    const Case cases[] = {
        {1.5, 1.0, 300},
        {-0.2, 0.0, 0},
        {0.001, 0.001, 1},
        {0.5, 0.5, 150},
        {std::numeric_limits<double>::quiet_NaN(), 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        TRProgressBar bar;
        bar.resize(300, 6);
        bar.setProgress(c.progress);
        EXPECT_EQ(bar.progress(), c.stored);
        EXPECT_EQ(drawnProgressWidth(bar), c.width);
    }
}

TEST(ControlButtonsTest, ProgressSetOnAnotherThreadIsDrawnOnTheWidgetsThread) {
    TRProgressBar bar;
    bar.resize(300, 6);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // Joining at once means that the setter has returned before the value is read, so the checks
    // do not race with it. The bar is then grabbed on the test's own thread, where 0.25 of 300
    // gives 75 columns.
    std::thread([&bar] { bar.setProgress(0.25); }).join();
    EXPECT_EQ(bar.progress(), 0.25);
    EXPECT_EQ(drawnProgressWidth(bar), 75);

    bar.setBarStyle(1);
    const QImage image = bar.grab().toImage();
    // Column 10 lies well within the 75 filled columns and row 3 is the middle of the 6-pixel
    // height, so this samples the filled part.
    EXPECT_EQ(image.pixelColor(10, 3), TRProgressBar::kOtherStyleProgressColor);
}

// A widget that counts the presses that reach it.
class PressCounter final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The click is sent to the window at the label's centre, (32, 16) in the holder, so Qt has to
// route it past the label. Sending it to the holder directly would prove nothing.
TEST(ControlButtonsTest, PressesOnTheTimeLabelGoToWhatHoldsIt) {
    PressCounter holder;
    holder.resize(100, 40);
    auto* label = new RecordingTimeLabel(&holder);
    label->move(10, 10);
    label->setText("01:23");
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    EXPECT_EQ(label->size(), QSize(45, 14));
    QTest::mouseClick(holder.windowHandle(), Qt::LeftButton, {}, label->geometry().center());
    EXPECT_EQ(holder.presses, 1);
}

// Every image the bar names has a drawing at its button's size, and a disabled image is dimmer
// than its enabled twin.
TEST(ControlButtonsTest, EveryImageIsDrawnAtItsButtonsSize) {
    const auto opaquePixels = [](const QPixmap& pixmap) {
        const QImage image = pixmap.toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Partly transparent pixels count too, so this only tells whether anything was
                // drawn.
                count += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
            }
        }
        return count;
    };
    // The brightest of the fully opaque pixels.
    const auto brightest = [](const QPixmap& pixmap) {
        // Soft edges are left out, since their colour is blended with transparency. The value is
        // the largest of the red, green and blue channels, from 0 to 255.
        const QImage image = pixmap.toImage();
        int value = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor color = image.pixelColor(x, y);
                value = color.alpha() == 255 ? std::max(value, color.value()) : value;
            }
        }
        return value;
    };
    const std::pair<QStringList, int> sets[] = {
        {{"cancel", "cancel_disabled", "refresh", "refresh_disabled", "pause", "pause_disabled", "record", "check",
          "check_disabled"},
         48},
        {{"mic_0", "mic_1", "mic_2", "mic_3", "mic_muted", "sound_0", "sound_1", "sound_2", "sound_3", "sound_muted",
          "camera_on", "camera_off"},
         32},
        {{"caret_up"}, 16},
    };
    for (const auto& [names, side] : sets) {
        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            // A missing name stops the whole test here, before its pixmap is examined.
            ASSERT_TRUE(hasControlImage(name));
            const QPixmap pixmap = controlImage(name, QSize(side, side), 1.0);
            EXPECT_EQ(pixmap.size(), QSize(side, side));
            EXPECT_GT(opaquePixels(pixmap), 0);
        }
    }
    for (const char* name : {"cancel", "refresh", "pause", "check"}) {
        SCOPED_TRACE(name);
        const QPixmap enabled = controlImage(name, QSize(48, 48), 1.0);
        const QPixmap disabled = controlImage(QString(name) + "_disabled", QSize(48, 48), 1.0);
        // An enabled image needs at least one solid pixel with a channel at full 255, while solid
        // pixels of its disabled twin must stay below 160. The gap leaves room to adjust the
        // dimmed shade.
        EXPECT_EQ(brightest(enabled), 255);
        EXPECT_LT(brightest(disabled), 160);
    }
    EXPECT_FALSE(hasControlImage("no_such_image"));
    // An unknown name gives a null pixmap, not a blank one of the requested size, so callers can
    // tell the two apart.
    EXPECT_TRUE(controlImage("no_such_image", QSize(16, 16), 1.0).isNull());
}

}  // namespace
