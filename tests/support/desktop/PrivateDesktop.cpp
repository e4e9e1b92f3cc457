/*
 * Runs an X server with two monitors, a window manager and, on request, a compositor and a tray,
 * and lets tests act on it and look at it. The constructor starts the server, connects client_,
 * lays out the monitors and then starts openbox; the other methods send their requests through
 * client_, so they need a desktop that came up. Programs start asynchronously, so readiness is
 * read from the X server or the file system by polling with waitUntil. Geometry is in root window
 * coordinates except where onPrimary converts it.
 */
#include "tests/support/desktop/PrivateDesktop.h"

#include "tests/support/Wait.h"

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/uio.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tarvo::test::ui {

namespace {

// Set once a desktop is ready and cleared by the destructor; current() hands it out, so callers
// must expect null.
PrivateDesktop* theDesktop = nullptr;

// Replies from xcb are allocated with malloc and belong to the caller, so they must be released
// with free, not delete. A null reply, which stands for a failed request, is held as an empty
// pointer.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> owned(Reply* reply) {
    return Owned<Reply>(reply, &std::free);
}

// RRSetMonitor, sent by hand: libxcb 1.15 computes the request's length wrongly and drops the
// connection.
bool setMonitor(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t name, bool primary, const QRect& frame,
                const std::vector<xcb_randr_output_t>& outputs) {
    // Packed because these bytes go to the server as they stand: 32 bytes, then 4 for each output,
    // so 36 with one output. The opcodes and the length stay zero here, since xcb_send_request
    // writes them into the buffer.
    struct __attribute__((packed)) Request {
        std::uint8_t majorOpcode, minorOpcode;
        std::uint16_t length;
        std::uint32_t window, name;
        std::uint8_t primary, automatic;
        std::uint16_t outputCount;
        std::int16_t x, y;
        std::uint16_t width, height;
        std::uint32_t widthInMillimeters, heightInMillimeters;
    } request{};
    request.window = root;
    request.name = name;
    request.primary = primary ? 1 : 0;
    request.outputCount = static_cast<std::uint16_t>(outputs.size());
    request.x = static_cast<std::int16_t>(frame.x());
    request.y = static_cast<std::int16_t>(frame.y());
    request.width = static_cast<std::uint16_t>(frame.width());
    request.height = static_cast<std::uint16_t>(frame.height());
    // About 96 dots per inch.
    request.widthInMillimeters = static_cast<std::uint32_t>(frame.width() / 4);
    request.heightInMillimeters = static_cast<std::uint32_t>(frame.height() / 4);
    std::vector<std::uint8_t> bytes(sizeof request + outputs.size() * sizeof(xcb_randr_output_t));
    std::memcpy(bytes.data(), &request, sizeof request);
    if (!outputs.empty()) {  // an empty vector's data() may be null, which memcpy must never get
        std::memcpy(bytes.data() + sizeof request, outputs.data(), outputs.size() * sizeof(xcb_randr_output_t));
    }
    // xcb_send_request may use the two parts before the first for its own header.
    iovec parts[4];
    parts[2].iov_base = bytes.data();
    parts[2].iov_len = bytes.size();
    const xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 0};
    const xcb_void_cookie_t cookie{xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    const auto error = owned(xcb_request_check(connection, cookie));
    // A missing error alone does not prove success, as a broken connection yields none either;
    // hence the second check.
    return !error && !xcb_connection_has_error(connection);
}

}  // namespace

// The screen grows with the scale: 960x480 at 1, 1920x960 at 2. Each failing step before the
// window manager returns early without setting ready_, and client_ stays null when the server gave
// no display.
PrivateDesktop::PrivateDesktop(int scale)
    : scale_(scale),
      server_(QStringLiteral("%1x%2x24").arg(960 * scale).arg(480 * scale),
              {QStringLiteral("+extension"), QStringLiteral("Composite"), QStringLiteral("+extension"),
               QStringLiteral("RANDR")}) {
    if (server_.display().isEmpty()) return;
    client_ = std::make_unique<x11::XClient>(server_.display());
    if (!client_->isConnected()) return;
    xcb_connection_t* connection = client_->connection();
    // The answer itself is not used. Asking announces that this client speaks RandR 1.5, the first
    // version with monitor requests.
    std::free(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    const auto resources = owned(xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, client_->root()), nullptr));
    // The primary monitor needs an output to be built on, so a server that offers none ends the
    // setup here.
    if (!resources || xcb_randr_get_screen_resources_current_outputs_length(resources.get()) < 1) return;
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
    // The primary monitor is made of the output, under a name of its own, as `xrandr --setmonitor`
    // makes them; the left one has no output.
    if (!setMonitor(connection, client_->root(), client_->atom(kPrimaryMonitorName), true, primaryMonitor(),
                    {output}) ||
        !setMonitor(connection, client_->root(), client_->atom(kLeftMonitorName), false, leftMonitor(), {})) {
        return;
    }

    // openbox owns WM_S0 early in its start, before it takes windows on; a window mapped in between
    // stays unmapped. It runs the --startup command once it is ready.
    const QString readyFile = startupDir_.filePath(QStringLiteral("window-manager-ready"));
    windowManager_.setProgram(QStandardPaths::findExecutable(QStringLiteral("openbox")));
    windowManager_.setArguments(
        {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
         QStringLiteral("%1 %2").arg(QStandardPaths::findExecutable(QStringLiteral("touch")), readyFile)});
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server_.display()));
    // All three are prepared now although only the window manager starts here; startCompositor()
    // and startTrayHost() later set just the program, and the tray's arguments. On Linux the death
    // signal follows the thread that started the child, so start them from a thread that lasts as
    // long as they are needed.
    for (QProcess* process : {&windowManager_, &compositor_, &trayHost_}) {
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Ends with the test program however it ends, as its X server does.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }
    windowManager_.start();
    // A running process is not enough: the file appears only when openbox has run its startup
    // command. If openbox is not installed, the start fails and the desktop stays not ready.
    ready_ = windowManager_.waitForStarted() && waitUntil([&] { return QFileInfo::exists(readyFile); });
    if (ready_) theDesktop = this;
}

// Programs that are clients of the server end first, then the test's own connection, and the
// server last, so that none of them loses its display while still running. A child that ignores
// TERM for five seconds is killed.
PrivateDesktop::~PrivateDesktop() {
    theDesktop = nullptr;
    for (QProcess* process : {&trayHost_, &compositor_, &windowManager_}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(5000)) process->kill();
        process->waitForFinished(5000);
    }
    client_.reset();
    server_.stop();
}

PrivateDesktop* PrivateDesktop::current() { return theDesktop; }

// Waits until the selection has an owner, or with `owned` false until it has none. Any owner
// counts, whichever program it is.
bool PrivateDesktop::waitForSelectionOwner(const char* selection, bool owned) {
    const xcb_atom_t atom = client_->atom(selection);
    return waitUntil([&] {
        // The parameter hides the function of the same name, hence the qualified call.
        const auto reply = tarvo::test::ui::owned(xcb_get_selection_owner_reply(
            client_->connection(), xcb_get_selection_owner(client_->connection(), atom), nullptr));
        // A missing reply fits neither wish, so the wait goes on instead of taking it for a free
        // selection.
        return reply && (reply->owner != XCB_NONE) == owned;
    });
}

// A single look without waiting; use waitForSelectionOwner() after starting or stopping something.
bool PrivateDesktop::isCompositorOwned() {
    const auto reply = owned(xcb_get_selection_owner_reply(
        client_->connection(), xcb_get_selection_owner(client_->connection(), client_->atom("_NET_WM_CM_S0")),
        nullptr));
    return reply && reply->owner != XCB_NONE;
}

bool PrivateDesktop::isTrayHostOwned() {
    const auto reply = owned(xcb_get_selection_owner_reply(
        client_->connection(), xcb_get_selection_owner(client_->connection(), client_->atom("_NET_SYSTEM_TRAY_S0")),
        nullptr));
    return reply && reply->owner != XCB_NONE;
}

bool PrivateDesktop::startTrayHost() {
    // A tray that is already starting or running is accepted as it is, without another wait for
    // its selection.
    if (trayHost_.state() != QProcess::NotRunning) {
        return true;
    }
    trayHost_.setProgram(QStandardPaths::findExecutable(QStringLiteral("trayer")));
    trayHost_.setArguments({QStringLiteral("--monitor"), QStringLiteral("primary"), QStringLiteral("--edge"),
                            QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                            QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                            QString::number(kTrayHeight)});
    trayHost_.start();
    // Owning this selection is how a tray makes itself known to programs that want to dock icons,
    // so only then is it usable.
    return trayHost_.waitForStarted() && waitForSelectionOwner("_NET_SYSTEM_TRAY_S0", true);
}

bool PrivateDesktop::startCompositor() {
    // xcompmgr gives up at once ("Another composite manager is already running") when it asks for
    // the root's children while another client holds one of them redirected by hand, as the screen
    // grabber does for a moment while it reads the painted background (longer on a loaded
    // machine); it is started again then, within the usual wait.
    compositor_.setProgram(QStandardPaths::findExecutable(QStringLiteral("xcompmgr")));
    const xcb_atom_t atom = client_->atom("_NET_WM_CM_S0");
    const auto owned = [&] {
        const auto reply = tarvo::test::ui::owned(xcb_get_selection_owner_reply(
            client_->connection(), xcb_get_selection_owner(client_->connection(), atom), nullptr));
        return reply && reply->owner != XCB_NONE;
    };
    // One time budget covers all attempts: if the first xcompmgr gives up after 3 of the 10
    // seconds, the next has 7 left.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kWaitTimeout.count()) {
        compositor_.start();
        if (!compositor_.waitForStarted()) return false;
        const auto left = std::chrono::milliseconds(std::max<qint64>(kWaitTimeout.count() - waited.elapsed(), 0));
        // Ends on either outcome, ownership or exit, so a compositor that gave up is noticed at
        // once instead of after the full timeout.
        waitUntil([&] { return owned() || compositor_.state() == QProcess::NotRunning; }, left);
        if (owned()) return true;
        // Still running without the selection means the time ran out. Only a process that has
        // ended can be started again by the loop.
        if (compositor_.state() != QProcess::NotRunning) return false;
    }
    return false;
}

// True once the selection is free. There is no KILL here: a compositor that ignores TERM keeps the
// selection, and the second wait then answers false. With no compositor running both calls on the
// process do nothing, and the answer comes from the selection alone.
bool PrivateDesktop::stopCompositor() {
    compositor_.terminate();
    compositor_.waitForFinished(5000);
    return waitForSelectionOwner("_NET_WM_CM_S0", false);
}

// The event mask and all hints are set before the window is mapped, because the window manager
// reads the hints when it takes the window on. A window that is not placed in time fails the test
// but is still returned.
xcb_window_t PrivateDesktop::showManagedWindow(const QRect& frame, std::uint32_t rgb, std::uint32_t eventMask) {
    xcb_connection_t* connection = client_->connection();
    const xcb_window_t window = client_->createWindow(frame, rgb);
    if (eventMask != 0) xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &eventMask);
    // Where the test puts it (the user's position: the window manager keeps it) and undecorated
    // (Motif hints), so that the window shows exactly at `frame`.
    std::vector<std::uint32_t> sizeHints(18, 0);
    // The first five of the 18 values are the flags, x, y, width and height. A frame of 420x300 at
    // (360, 40) gives 3, 360, 40, 420, 300; the rest stay zero because no flag marks them as
    // valid.
    constexpr std::uint32_t kUserPosition = 1, kUserSize = 2;
    sizeHints[0] = kUserPosition | kUserSize;
    sizeHints[1] = static_cast<std::uint32_t>(frame.x());
    sizeHints[2] = static_cast<std::uint32_t>(frame.y());
    sizeHints[3] = static_cast<std::uint32_t>(frame.width());
    sizeHints[4] = static_cast<std::uint32_t>(frame.height());
    client_->setValues(window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, sizeHints);
    // This flag marks the third value, the decorations, as valid, and its zero asks for none.
    constexpr std::uint32_t kDecorationsFlag = 2;
    const xcb_atom_t motifHints = client_->atom("_MOTIF_WM_HINTS");
    client_->setValues(window, motifHints, motifHints, {kDecorationsFlag, 0, 0, 0, 0});
    xcb_map_window(connection, window);
    client_->sync();
    // The window manager maps it inside its frame when it has taken it on.
    const bool placed = waitUntil([&] {
        // A window that is still its own top level has not been put in a frame yet, even if it is
        // already visible.
        if (!isViewable(window) || topLevelOf(window) == window) return false;
        // The window's own geometry is relative to its frame, so its corner is translated to root
        // coordinates before it is compared.
        const auto position = owned(xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, client_->root(), 0, 0), nullptr));
        return position && QPoint(position->dst_x, position->dst_y) == frame.topLeft();
    });
    EXPECT_TRUE(placed) << "the window manager did not show the window where it was asked to";
    return window;
}

// Climbs from parent to parent until the next one is the root. For a window W in a frame F, the
// first turn moves to F and the second returns F. The root itself comes back unchanged, and when a
// query fails the last window reached is returned.
xcb_window_t PrivateDesktop::topLevelOf(xcb_window_t window) {
    xcb_connection_t* connection = client_->connection();
    while (true) {
        const auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE) return window;
        window = tree->parent;
    }
}

// Compares positions among the root's children, which the server lists from bottom to top. Both
// must therefore be top-level windows, so pass a managed window through topLevelOf() first; a
// window not in the list gives false. With the order [5, 9], 9 is above 5.
bool PrivateDesktop::isAbove(xcb_window_t upper, xcb_window_t lower) {
    const auto tree = owned(
        xcb_query_tree_reply(client_->connection(), xcb_query_tree(client_->connection(), client_->root()), nullptr));
    if (!tree) return false;
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    const std::vector<xcb_window_t> order(first, first + xcb_query_tree_children_length(tree.get()));
    const auto upperAt = std::find(order.begin(), order.end(), upper);
    const auto lowerAt = std::find(order.begin(), order.end(), lower);
    return upperAt != order.end() && lowerAt != order.end() && upperAt > lowerAt;
}

// Viewable means that the window and all its ancestors are mapped, so a mapped window inside an
// unmapped frame gives false.
bool PrivateDesktop::isViewable(xcb_window_t window) {
    const auto attributes = owned(xcb_get_window_attributes_reply(
        client_->connection(), xcb_get_window_attributes(client_->connection(), window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Asks for both views to agree: the window manager's active window and the X server's input focus,
// which can change at different moments.
bool PrivateDesktop::hasKeyboard(xcb_window_t window) {
    const auto active = client_->value32(client_->root(), client_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return active == window && client_->inputFocus() == window;
}

// Reads one pixel of the root, including the windows on it. A point off the screen makes the
// request fail and gives an invalid colour.
QColor PrivateDesktop::pixelAt(const QPoint& point) {
    const auto image = owned(xcb_get_image_reply(
        client_->connection(),
        xcb_get_image(client_->connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, client_->root(),
                      static_cast<std::int16_t>(point.x()), static_cast<std::int16_t>(point.y()), 1, 1, ~0u),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) return {};
    const std::uint8_t* bgrx = xcb_get_image_data(image.get());
    return QColor(bgrx[2], bgrx[1], bgrx[0]);
}

// Gives the share, from 0 to 1, of `expected` that shows with its top left corner at `at`. Pixels
// that fall off the screen count as not agreeing: an image half outside can reach 0.5 at most.
double PrivateDesktop::agreement(const QImage& expected, const QPoint& at, int tolerance) {
    const QImage shown = screenshot();
    const QImage wanted = expected.convertToFormat(QImage::Format_RGB32);
    if (shown.isNull() || wanted.isNull()) return 0;
    long agreeing = 0;
    for (int y = 0; y < wanted.height(); ++y) {
        for (int x = 0; x < wanted.width(); ++x) {
            const QPoint point = at + QPoint(x, y);
            if (shown.rect().contains(point) && near(shown.pixelColor(point), wanted.pixelColor(x, y), tolerance)) {
                ++agreeing;
            }
        }
    }
    return static_cast<double>(agreeing) / std::max(1LL, static_cast<long long>(wanted.width()) * wanted.height());
}

// The final copy is needed because the image is first laid over the reply's memory, which is freed
// on return. A failed request gives a null image, which agreement() turns into 0.
QImage PrivateDesktop::screenshot() {
    const xcb_screen_t* screen = client_->screen();
    const auto image =
        owned(xcb_get_image_reply(client_->connection(),
                                  xcb_get_image(client_->connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, client_->root(), 0, 0,
                                                screen->width_in_pixels, screen->height_in_pixels, ~0u),
                                  nullptr));
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    // Four bytes per pixel are expected: 1,843,200 bytes for a 960x480 screen.
    if (!image || xcb_get_image_data_length(image.get()) < width * height * 4) return {};
    // BGRX, the fourth byte undefined: RGB32 reads it as opaque.
    return QImage(xcb_get_image_data(image.get()), width, height, width * 4, QImage::Format_RGB32).copy();
}

void PrivateDesktop::movePointer(const QPoint& point) { client_->movePointer(point); }

void PrivateDesktop::pressButton(std::uint8_t button) { client_->pressButton(button); }

void PrivateDesktop::releaseButton(std::uint8_t button) { client_->releaseButton(button); }

void PrivateDesktop::click(const QPoint& point) { client_->click(point); }

// A failed ASSERT ends only this method; the test is marked as failed but goes on after the call.
void PrivateDesktop::typeKey(std::uint32_t keysym) {
    ASSERT_TRUE(client_->typeKey(keysym)) << "no key for keysym " << keysym;
}

void PrivateDesktop::pressKey(std::uint32_t keysym) {
    ASSERT_TRUE(client_->pressKey(keysym)) << "no key for keysym " << keysym;
}

void PrivateDesktop::releaseKey(std::uint32_t keysym) {
    ASSERT_TRUE(client_->releaseKey(keysym)) << "no key for keysym " << keysym;
}

// The server handles one connection's requests in order, so the reply to this harmless query shows
// that what Qt sent before has been processed. It has to go over Qt's own connection, since the
// order does not hold between connections.
void syncQt() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr) << "the tests need Qt's xcb platform";
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Compares each channel on its own and ignores alpha: with a tolerance of 2, 100 matches 102 but
// not 103.
bool near(const QColor& actual, const QColor& expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

std::string describe(const QColor& color) { return color.name().toStdString(); }

// Black at 40 % leaves 60 % of each channel: (47, 128, 200) becomes (28, 77, 120).
QColor dimmed(const QColor& color) {
    return QColor(qRound(color.red() * 0.6), qRound(color.green() * 0.6), qRound(color.blue() * 0.6));
}

// Moves the origin to the primary monitor's bottom left corner with y growing upwards.
// QRect::bottom() is the last row inside a rectangle, and the difference of two such rows cancels
// that offset: a rectangle ending 10 rows above the monitor's last row gets y = 10.
QRectF onPrimary(const QRect& root) {
    constexpr QRect primary = PrivateDesktop::kPrimaryMonitor;
    return {double(root.x() - primary.x()), double(primary.bottom() - root.bottom()), double(root.width()),
            double(root.height())};
}

}  // namespace tarvo::test::ui
