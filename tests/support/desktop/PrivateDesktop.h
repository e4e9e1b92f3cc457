#pragma once

// A desktop of the test program's own: an Xvfb with two monitors, a window manager (openbox), a
// compositing manager (xcompmgr) the tests switch on and off, a tray host (trayer) for the tests
// that ask, and a client connection that plays another program. The overlay windows under test are Qt windows, and Qt
// connects to one display for the life of the process, so the desktop is set up by main() before the application object
// exists; CTest runs every test in a process of its own, so each test gets a fresh desktop.

#include "tests/platform/x11/XServerFixture.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRectF>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

// A test suite's name as the program it is built into runs it: `name` at 1×, `name`At2x in the
// programs run at a scale factor of 2 (tarvo_test_private_desktop_main_2x), so that a test built
// into both has a name of its own in each.
#if defined(TARVO_TEST_DESKTOP_SCALE) && TARVO_TEST_DESKTOP_SCALE == 2
#define TARVO_SCALED_SUITE(name) name##At2x
#else
#define TARVO_SCALED_SUITE(name) name
#endif

namespace tarvo::test::ui {

class PrivateDesktop {
public:
    // The monitors, in root pixels: the primary one over the server's only output, and a smaller
    // one to its left, lower down, over none.
    static constexpr QRect kPrimaryMonitor{320, 0, 640, 480};
    static constexpr const char* kPrimaryMonitorName = "PRIMARY";
    static constexpr QRect kLeftMonitor{0, 100, 320, 240};
    static constexpr const char* kLeftMonitorName = "LEFT";

    // `scale` multiplies every pixel size of the desktop (the server's screen, the monitors), for a
    // program that runs Qt at that scale factor: in points its screens are as at 1×. The tray
    // stays kTrayHeight pixels high, as a tray host that knows nothing of scaling makes it.
    explicit PrivateDesktop(int scale = 1);
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // The one main() made; nullptr when it could not start.
    static PrivateDesktop* current();

    bool isReady() const { return ready_; }
    int scale() const { return scale_; }
    // The monitors in root pixels at this desktop's scale.
    QRect primaryMonitor() const { return scaled(kPrimaryMonitor); }
    QRect leftMonitor() const { return scaled(kLeftMonitor); }
    const QByteArray& display() const { return server_.display(); }

    // A connection of "another program": its windows, its input (XTest), reading the screen.
    x11::XClient& client() { return *client_; }

    // Starts or stops xcompmgr; true once the selection of a compositing manager is owned or free.
    bool startCompositor();
    bool stopCompositor();
    bool isCompositorOwned();

    // Starts trayer, an XEmbed tray host (a panel at the top right of the primary monitor, as tall
    // as kTrayHeight); true once it owns the tray's selection, so tray icons made from now on embed.
    static constexpr int kTrayHeight = 24;
    bool startTrayHost();
    bool isTrayHostOwned();

    // A normal window of the other program, mapped, framed by the window manager and viewable.
    xcb_window_t showManagedWindow(const QRect& frame, std::uint32_t rgb, std::uint32_t eventMask = 0);
    // The child of the root that holds `window` (the window manager's frame, or the window).
    xcb_window_t topLevelOf(xcb_window_t window);
    // Whether top-level `upper` is stacked above top-level `lower`.
    bool isAbove(xcb_window_t upper, xcb_window_t lower);
    bool isViewable(xcb_window_t window);
    // Whether the window manager has made `window` the active one and the server gives it the
    // keys: a toolkit counts a window as focused at its first FocusIn, before the window manager
    // has settled its activation, and a key typed in between goes elsewhere.
    bool hasKeyboard(xcb_window_t window);

    // What the screen shows at a root pixel, and all of it.
    QColor pixelAt(const QPoint& point);
    QImage screenshot();
    // The share (0 to 1) of the pixels of `expected`, laid on the screen with its top-left corner at
    // the root pixel `at`, that the screen shows within `tolerance` per channel.
    double agreement(const QImage& expected, const QPoint& at, int tolerance = 8);

    // Pointer and keys of the other program's user, through XTest.
    void movePointer(const QPoint& point);
    void pressButton(std::uint8_t button);
    void releaseButton(std::uint8_t button);
    void click(const QPoint& point);
    void typeKey(std::uint32_t keysym);
    // A key held down, and let go again.
    void pressKey(std::uint32_t keysym);
    void releaseKey(std::uint32_t keysym);

private:
    bool waitForSelectionOwner(const char* selection, bool owned);
    QRect scaled(const QRect& rect) const {
        return {rect.x() * scale_, rect.y() * scale_, rect.width() * scale_, rect.height() * scale_};
    }

    int scale_ = 1;
    QTemporaryDir startupDir_;
    x11::PrivateXServer server_;
    std::unique_ptr<x11::XClient> client_;
    QProcess windowManager_;
    QProcess compositor_;
    QProcess trayHost_;
    bool ready_ = false;
};

// Round trip on Qt's own X connection: every request Qt made so far has been carried out.
void syncQt();

// Pixel checks: colours that agree within `tolerance` per channel (the red, green and blue a
// translucent overlay leaves may round either way); a colour as "#rrggbb"; `color` under the
// overlays' dim (black at 40 %).
bool near(const QColor& actual, const QColor& expected, int tolerance = 3);
std::string describe(const QColor& color);
QColor dimmed(const QColor& color);
// A rectangle of root pixels on the primary monitor, in the monitor's own coordinates (y up from
// its bottom-left corner).
QRectF onPrimary(const QRect& root);

}  // namespace tarvo::test::ui
