// tarvo-road-user: the user on the road of `scripts/run --headless`. It acts through the X server
// alone, as a person at the screen would: it looks at pixels, moves the pointer and clicks with
// XTest, and reads the clipboard.
//
//   tarvo-road-user press-button --pid PID --title TITLE --button N --of M [--timeout SECONDS]
//       Waits for the window of process PID titled TITLE, finds the row of M buttons at its bottom
//       by the window's pixels, clicks the N-th from the left and waits for the window to go.
//   tarvo-road-user drag --pid PID --from X,Y --to X,Y [--timeout SECONDS]
//       Waits until a window of process PID covers the point X,Y of the root window (the selection
//       overlay), then drags there with the left button from the first point to the second.
//   tarvo-road-user read-clipboard [--other-than TEXT] [--timeout SECONDS]
//       Prints the clipboard's text once a program holds some (other than TEXT: a link copied
//       earlier that another program still holds).
//   tarvo-road-user cancel-upload --pid PID [--timeout SECONDS]
//       Opens Tarvo Menu's popover (process PID) from its tray icon unless it shows already, waits
//       for an upload's tile and clicks its cancel button (the white cross on the tile), then
//       waits for the tile to change.
//   tarvo-road-user recent-uploads --file PATH
//       Prints the recent uploads kept in Tarvo Menu's defaults file PATH, oldest first, a line
//       each: the link, a tab, the thumbnail's path (or "-").
//
// Exits 0 when done, 1 when the time ran out, 2 on bad arguments.
#include "tests/support/x11/XClient.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using tarvo::test::x11::own;
using tarvo::test::x11::XClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits until the X server says something may have changed (any event on the connection: drawing
// on the screen, a window mapped or gone, the clipboard's owner changed, as asked for by
// watchScreen() and watchClipboard()) or the deadline passes; answers whether an event came. The
// events themselves are dropped: the caller looks at what it waits for again.
bool awaitChange(xcb_connection_t* connection, Clock::time_point deadline) {
    bool changed = false;
    while (const auto event = own(xcb_poll_for_event(connection))) changed = true;
    if (changed) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms || xcb_connection_has_error(connection)) return false;
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    ::poll(&readable, 1, int(left.count()) + 1);
    while (const auto event = own(xcb_poll_for_event(connection))) changed = true;
    return changed;
}

// Asks for an event whenever anything is drawn on the screen (Damage on the root covers every
// window on it) or a window comes or goes, so that a window's painting wakes awaitChange().
void watchScreen(XClient& display) {
    xcb_connection_t* connection = display.connection();
    own(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
    xcb_damage_create(connection, xcb_generate_id(connection), display.root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, display.root(), XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection);
}

// Asks for an event whenever the clipboard's owner changes.
void watchClipboard(XClient& display, xcb_window_t window, xcb_atom_t clipboard) {
    xcb_connection_t* connection = display.connection();
    own(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
    xcb_xfixes_select_selection_input(connection, window, clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(connection);
}

// Whether the road's user reaches the X server; says so when it does not.
bool reachable(const XClient& display) {
    if (!display.isConnected()) std::fprintf(stderr, "tarvo-road-user: no X server\n");
    return display.isConnected();
}

struct Arguments {
    std::string command;
    long pid = 0;
    std::string title;
    int button = 0;
    int of = 0;
    QPoint from;
    QPoint to;
    std::string otherThan;
    std::string file;
    std::chrono::seconds timeout{30};
};

// "X,Y" as a point; none when it is not two decimal numbers.
std::optional<QPoint> parsePoint(const char* text) {
    int x = 0;
    int y = 0;
    int consumed = 0;
    if (std::sscanf(text, "%d,%d%n", &x, &y, &consumed) != 2 || text[consumed] != '\0') {
        return std::nullopt;
    }
    return QPoint(x, y);
}

std::optional<Arguments> parse(int argc, char** argv) {
    if (argc < 2) {
        return std::nullopt;
    }
    Arguments arguments;
    arguments.command = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--pid") {
            arguments.pid = std::atol(value);
        } else if (name == "--title") {
            arguments.title = value;
        } else if (name == "--button") {
            arguments.button = std::atoi(value);
        } else if (name == "--of") {
            arguments.of = std::atoi(value);
        } else if (name == "--from" || name == "--to") {
            const auto point = parsePoint(value);
            if (!point) {
                return std::nullopt;
            }
            (name == "--from" ? arguments.from : arguments.to) = *point;
        } else if (name == "--other-than") {
            arguments.otherThan = value;
        } else if (name == "--file") {
            arguments.file = value;
        } else if (name == "--timeout") {
            arguments.timeout = std::chrono::seconds(std::atol(value));
        } else {
            return std::nullopt;
        }
    }
    if ((argc % 2) != 0) {
        return std::nullopt;
    }
    return arguments;
}

// A window's pixels as 0xRRGGBB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    // The mean of the three colours, 0 to 255; 0 outside the picture.
    int brightness(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        const std::uint32_t pixel = at(x, y);
        return int(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF)) / 3;
    }
};

std::optional<Image> grab(XClient& display, xcb_window_t window, const QRect& size) {
    xcb_connection_t* connection = display.connection();
    const auto reply =
        own(xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              std::uint16_t(size.width()), std::uint16_t(size.height()), ~0U),
                                nullptr));
    const std::size_t count = std::size_t(size.width()) * std::size_t(size.height());
    if (!reply || std::size_t(xcb_get_image_data_length(reply.get())) != count * 4) {
        return std::nullopt;  // not viewable yet, or not a 32-bit-per-pixel true-colour window
    }
    Image image{size.width(), size.height(), std::vector<std::uint32_t>(count)};
    std::memcpy(image.pixels.data(), xcb_get_image_data(reply.get()), count * 4);
    for (std::uint32_t& pixel : image.pixels) {
        pixel &= 0xFFFFFF;
    }
    return image;
}

bool differs(std::uint32_t a, std::uint32_t b) {
    // A button's frame and face stand out from the window's background by far more than this;
    // the background itself is one flat colour.
    constexpr int kDifference = 48;
    int sum = 0;
    for (int shift : {0, 8, 16}) {
        sum += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    }
    return sum > kDifference;
}

// The buttons of a dialog: the lowest band of rows that holds anything but the background, cut
// into the runs of columns that hold something. Left to right.
std::vector<QRect> buttonRow(const Image& image) {
    // Nothing a person would call a button is smaller than this many pixels either way.
    constexpr int kSmallestButtonSide = 12;
    const std::uint32_t background = image.at(image.width - 1, image.height - 1);
    const auto busyRow = [&](int y) {
        for (int x = 0; x < image.width; ++x) {
            if (differs(image.at(x, y), background)) {
                return true;
            }
        }
        return false;
    };
    int y = image.height - 1;
    while (y >= 0 && !busyRow(y)) {
        --y;
    }
    const int bottom = y;
    while (y >= 0 && busyRow(y)) {
        --y;
    }
    const int top = y + 1;
    if (bottom < 0 || bottom - top + 1 < kSmallestButtonSide) {
        return {};
    }
    const auto busyColumn = [&](int x) {
        for (int row = top; row <= bottom; ++row) {
            if (differs(image.at(x, row), background)) {
                return true;
            }
        }
        return false;
    };
    std::vector<QRect> buttons;
    for (int x = 0; x < image.width;) {
        if (!busyColumn(x)) {
            ++x;
            continue;
        }
        const int left = x;
        while (x < image.width && busyColumn(x)) {
            ++x;
        }
        if (x - left >= kSmallestButtonSide) {
            buttons.emplace_back(left, top, x - left, bottom - top + 1);
        }
    }
    return buttons;
}

// Every viewable window of process PID, at any depth below the root down to a few levels: a
// window manager puts a top-level inside a frame of its own, a tray host the icon inside its own
// windows.
std::vector<xcb_window_t> windowsOfProcess(XClient& display, long pid) {
    // The root, a tray host's window, its box and the icon's socket, the icon.
    constexpr int kDeepest = 5;
    std::vector<xcb_window_t> found;
    const xcb_atom_t pidAtom = display.atom("_NET_WM_PID");
    const auto walk = [&](const auto& self, xcb_window_t parent, int depth) -> void {
        for (const xcb_window_t window : display.children(parent)) {
            if (!display.isViewable(window)) continue;
            if (display.value32(window, pidAtom) == std::uint32_t(pid)) found.push_back(window);
            if (depth < kDeepest) self(self, window, depth + 1);
        }
    };
    walk(walk, display.root(), 1);
    return found;
}

// The window of the process with that title.
std::optional<xcb_window_t> windowOf(XClient& display, long pid, const std::string& title) {
    for (const xcb_window_t window : windowsOfProcess(display, pid)) {
        const auto name = display.text(window, display.atom("_NET_WM_NAME"));
        const auto plainName = display.text(window, XCB_ATOM_WM_NAME);
        if ((name && name->toStdString() == title) || (plainName && plainName->toStdString() == title)) {
            return window;
        }
    }
    return std::nullopt;
}

QPoint onRoot(XClient& display, xcb_window_t window, const QPoint& point) {
    xcb_connection_t* connection = display.connection();
    const auto reply = own(xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, window, display.root(), std::int16_t(point.x()), std::int16_t(point.y())),
        nullptr));
    return reply ? QPoint(reply->dst_x, reply->dst_y) : point;
}

// Where the window lies on the root window; none once it is gone.
std::optional<QRect> onScreen(XClient& display, xcb_window_t window) {
    const auto size = display.geometry(window);
    if (!size) return std::nullopt;
    return QRect(onRoot(display, window, QPoint(0, 0)), size->size());
}

int pressButton(const Arguments& arguments) {
    if (arguments.pid <= 0 || arguments.title.empty() || arguments.button < 1 || arguments.button > arguments.of) {
        return 2;
    }
    XClient display;
    if (!reachable(display)) return 1;
    watchScreen(display);
    const auto deadline = Clock::now() + arguments.timeout;
    // Looks at the windows now and after every change on the screen: the alert's window appears
    // and is painted later than the program that shows it starts.
    for (bool first = true; Clock::now() < deadline; first = false) {
        if (!first && !awaitChange(display.connection(), deadline)) break;
        const auto window = windowOf(display, arguments.pid, arguments.title);
        if (!window) {
            continue;
        }
        const auto size = display.geometry(*window);
        const auto image = size ? grab(display, *window, *size) : std::nullopt;
        const std::vector<QRect> buttons = image ? buttonRow(*image) : std::vector<QRect>{};
        if (int(buttons.size()) != arguments.of) {
            continue;  // not painted yet
        }
        const QRect button = buttons[std::size_t(arguments.button - 1)];
        const QPoint point = onRoot(display, *window, button.center());
        std::fprintf(stderr, "tarvo-road-user: clicking button %d of %d of \"%s\" at %d,%d\n", arguments.button,
                     arguments.of, arguments.title.c_str(), point.x(), point.y());
        display.click(point);
        while (Clock::now() < deadline) {
            if (!display.isViewable(*window)) {
                return 0;
            }
            if (!awaitChange(display.connection(), deadline)) break;
        }
        std::fprintf(stderr, "tarvo-road-user: the window stayed after the click\n");
        return 1;
    }
    std::fprintf(stderr, "tarvo-road-user: no window \"%s\" of process %ld with %d buttons\n", arguments.title.c_str(),
                 arguments.pid, arguments.of);
    return 1;
}

// The answer to the window's conversion request within the time left; none when the time ran
// out. Notes in `ownerChanged` whether another event (the clipboard's owner changing, as
// watchClipboard() asked) came meanwhile.
std::optional<xcb_selection_notify_event_t> selectionNotify(xcb_connection_t* connection, xcb_window_t window,
                                                            Clock::time_point deadline, bool& ownerChanged) {
    for (;;) {
        while (const auto event = own(xcb_poll_for_event(connection))) {
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
            if ((event->response_type & 0x7F) == XCB_SELECTION_NOTIFY && notify->requestor == window) {
                return *notify;
            }
            ownerChanged = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || xcb_connection_has_error(connection)) {
            return std::nullopt;
        }
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&readable, 1, int(left.count()));
    }
}

int readClipboard(const Arguments& arguments) {
    XClient display;
    if (!reachable(display)) return 1;
    xcb_connection_t* connection = display.connection();
    const xcb_window_t window = display.createWindow(QRect(0, 0, 1, 1));
    const xcb_atom_t clipboard = display.atom("CLIPBOARD");
    const xcb_atom_t utf8 = display.atom("UTF8_STRING");
    const xcb_atom_t property = display.atom("TARVO_ROAD_CLIPBOARD");
    watchClipboard(display, window, clipboard);
    const auto deadline = Clock::now() + arguments.timeout;
    while (Clock::now() < deadline) {
        xcb_convert_selection(connection, window, clipboard, utf8, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        bool ownerChanged = false;
        const auto notify = selectionNotify(connection, window, deadline, ownerChanged);
        if (notify && notify->property != XCB_NONE) {
            const auto text = display.text(window, property);
            if (text && !text->isEmpty() && text->toStdString() != arguments.otherThan) {
                std::printf("%s\n", text->constData());
                return 0;
            }
            // The text another program copied earlier, still held: wait for its owner to change.
            if (text && text->toStdString() == arguments.otherThan) {
                awaitChange(connection, deadline);
                continue;
            }
        }
        if (xcb_connection_has_error(connection)) break;
        // Nobody holds the clipboard's text yet: asks again once its owner changes.
        if (!ownerChanged) awaitChange(connection, deadline);
    }
    std::fprintf(stderr, "tarvo-road-user: nothing came onto the clipboard\n");
    return 1;
}

// Whether a viewable window of the process covers the point of the root window.
bool processCovers(XClient& display, long pid, const QPoint& point) {
    for (const xcb_window_t window : windowsOfProcess(display, pid)) {
        const auto rect = onScreen(display, window);
        if (rect && rect->contains(point)) return true;
    }
    return false;
}

int drag(const Arguments& arguments) {
    if (arguments.pid <= 0 || arguments.from == arguments.to) {
        return 2;
    }
    XClient display;
    if (!reachable(display)) return 1;
    watchScreen(display);
    const auto deadline = Clock::now() + arguments.timeout;
    for (bool first = true; Clock::now() < deadline; first = false) {
        if (!first && !awaitChange(display.connection(), deadline)) break;
        if (!processCovers(display, arguments.pid, arguments.from)) {
            continue;
        }
        std::fprintf(stderr, "tarvo-road-user: dragging from %d,%d to %d,%d\n", arguments.from.x(), arguments.from.y(),
                     arguments.to.x(), arguments.to.y());
        display.movePointer(arguments.from);
        display.pressButton(1);
        // In steps, as a hand moves: a selection follows the pointer's motion.
        constexpr int kSteps = 8;
        for (int step = 1; step <= kSteps; ++step) {
            display.movePointer(arguments.from + (arguments.to - arguments.from) * step / kSteps);
        }
        display.releaseButton(1);
        display.sync();
        return 0;
    }
    std::fprintf(stderr, "tarvo-road-user: no window of process %ld covers %d,%d\n", arguments.pid, arguments.from.x(),
                 arguments.from.y());
    return 1;
}

// Keeps what the road's user last saw, for a look at why it did not find what it looked for: as
// road-user-<name>.ppm in the folder $TARVO_ROAD_USER_SHOTS, when set.
void saveForTheRecord(const Image& image, const char* name) {
    const char* folder = std::getenv("TARVO_ROAD_USER_SHOTS");
    if (folder == nullptr) return;
    const std::string path = std::string(folder) + "/road-user-" + name + ".ppm";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
    for (const std::uint32_t pixel : image.pixels) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        std::fwrite(rgb, 1, sizeof rgb, file);
    }
    std::fclose(file);
    std::fprintf(stderr, "tarvo-road-user: what it saw last is in %s\n", path.c_str());
}

// Whether the progress ring of an upload's tile lies around `centre`: in most directions, lighter
// at its radius than inside it (the ring's track is white at 30 %, its arc white, over the tile's
// picture under the tile's dark layer).
bool ringAround(const Image& image, const QPoint& centre) {
    // The ring is 36 pixels across, drawn 3 wide: its line lies 15 to 18 pixels out; the tile's
    // picture shows 12 pixels out. A picture at its lightest makes the track 35 steps lighter.
    constexpr int kInside = 12;
    constexpr int kLighter = 25;
    constexpr int kDirections = 8;
    constexpr int kLeastDirections = 6;
    int lighter = 0;
    for (int i = 0; i < kDirections; ++i) {
        const double angle = 2 * M_PI * i / kDirections;
        const auto at = [&](int radius) {
            return image.brightness(centre.x() + int(std::lround(radius * std::cos(angle))),
                                    centre.y() + int(std::lround(radius * std::sin(angle))));
        };
        const int ring = std::max({at(15), at(16), at(17), at(18)});
        if (ring >= at(kInside) + kLighter) ++lighter;
    }
    return lighter >= kLeastDirections;
}

// The centre of an upload tile's cancel button in the popover's picture: a white cross, its arms
// along the diagonals and dark gaps between them, on the tile's darkened picture, inside the
// progress ring. The popover's gear has white holes between dark spokes too, but it lies on the
// popover's light face; white text on a recent upload's dark picture has no ring around it.
std::optional<QPoint> findCancelCross(const Image& image) {
    // The cross is white, grey where its edges are smoothed; the tile's picture under its dark
    // layer (45 % black) is never lighter than the other bound.
    constexpr int kBright = 170;
    constexpr int kDark = 150;
    // The cross is 10 pixels across; the gaps between its arms lie 4 pixels out from its centre,
    // the tile around it 9 pixels out (inside the progress ring, 15 pixels out).
    constexpr int kGap = 4;
    constexpr int kAround = 9;
    // A cross whose centre falls between pixels has its arms on the pixels beside the diagonals.
    const auto brightNear = [&](int x, int y) {
        return std::max({image.brightness(x, y), image.brightness(x + 1, y), image.brightness(x, y + 1),
                         image.brightness(x + 1, y + 1)}) >= kBright;
    };
    for (int y = kAround; y + kAround < image.height; ++y) {
        for (int x = kAround; x + kAround < image.width; ++x) {
            if (!brightNear(x, y)) continue;
            bool arms = true;
            for (const int d : {2, 3}) {
                arms = arms && brightNear(x - d, y - d) && brightNear(x + d, y - d) && brightNear(x - d, y + d) &&
                       brightNear(x + d, y + d);
            }
            if (!arms) continue;
            bool dark = true;
            for (const int r : {kGap, kAround}) {
                dark = dark && image.brightness(x - r, y) < kDark && image.brightness(x + r, y) < kDark &&
                       image.brightness(x, y - r) < kDark && image.brightness(x, y + r) < kDark;
            }
            if (dark && ringAround(image, QPoint(x, y))) return QPoint(x, y);
        }
    }
    return std::nullopt;
}

// Whether the cancel button around `centre` shows lit, as under the pointer: a white disc, 24
// pixels across, behind a black cross.
bool isLit(const Image& image, const QPoint& centre) {
    constexpr int kBright = 200;
    constexpr int kRadius = 8;
    int bright = 0;
    for (const auto& [dx, dy] : {std::pair{-kRadius, 0},
                                 {kRadius, 0},
                                 {0, -kRadius},
                                 {0, kRadius},
                                 {-kRadius * 2 / 3, -kRadius * 2 / 3},
                                 {kRadius * 2 / 3, -kRadius * 2 / 3},
                                 {-kRadius * 2 / 3, kRadius * 2 / 3},
                                 {kRadius * 2 / 3, kRadius * 2 / 3}}) {
        if (image.brightness(centre.x() + dx, centre.y() + dy) >= kBright) ++bright;
    }
    return bright >= 7;
}

// Tarvo Menu's tray icon and popover among the windows of its process: the icon is small and in
// the tray, at the top of the screen; the popover is the large window.
struct MenuWindows {
    std::optional<xcb_window_t> icon;
    std::optional<xcb_window_t> popover;
};

MenuWindows menuWindows(XClient& display, long pid) {
    // An icon of a tray at the top of the screen lies wholly within this height, and is no larger.
    constexpr int kTrayBand = 64;
    // The popover is far larger than this either way.
    constexpr int kLeastPopoverSide = 150;
    MenuWindows found;
    for (const xcb_window_t window : windowsOfProcess(display, pid)) {
        const auto rect = onScreen(display, window);
        if (!rect) continue;
        if (rect->width() <= kTrayBand && rect->height() <= kTrayBand && rect->bottom() < kTrayBand) {
            found.icon = window;
        } else if (rect->width() >= kLeastPopoverSide && rect->height() >= kLeastPopoverSide) {
            found.popover = window;
        }
    }
    return found;
}

int cancelUpload(const Arguments& arguments) {
    if (arguments.pid <= 0) {
        return 2;
    }
    XClient display;
    if (!reachable(display)) return 1;
    watchScreen(display);
    const auto deadline = Clock::now() + arguments.timeout;
    // A popover asked for by a click shows within this; one that has not is asked for again (it
    // also closes by itself when another window takes the focus).
    constexpr auto kPopoverWait = 3s;
    // A click that lit the button and left the tile as it was is made again after this.
    constexpr auto kClickWait = 3s;
    // Far from the tray and the popover: the pointer rests here until the cross is found, so that
    // the button is seen unlit.
    const QPoint aside(0, display.screen()->height_in_pixels - 1);
    std::optional<Clock::time_point> iconClicked;
    std::optional<QPoint> aimedAt;
    Clock::time_point aimedSince;
    std::optional<Clock::time_point> clickedAt;
    bool clicked = false;
    std::optional<Image> lastLook;
    display.movePointer(aside);
    display.sync();
    for (bool first = true; Clock::now() < deadline; first = false) {
        if (!first && !awaitChange(display.connection(), std::min(deadline, Clock::now() + 500ms)) &&
            Clock::now() >= deadline) {
            break;
        }
        const MenuWindows windows = menuWindows(display, arguments.pid);
        if (!windows.popover) {
            aimedAt.reset();
            clickedAt.reset();
            if (windows.icon && (!iconClicked || Clock::now() - *iconClicked > kPopoverWait)) {
                const auto icon = onScreen(display, *windows.icon);
                if (!icon) continue;
                const QPoint point = icon->center();
                std::fprintf(stderr, "tarvo-road-user: opening Tarvo Menu's popover at %d,%d\n", point.x(), point.y());
                display.click(point);
                display.movePointer(aside);
                display.sync();
                iconClicked = Clock::now();
            }
            continue;
        }
        const auto size = display.geometry(*windows.popover);
        const auto image = size ? grab(display, *windows.popover, QRect(QPoint(0, 0), size->size())) : std::nullopt;
        if (!image) continue;
        lastLook = image;
        // One scan of the picture for each look.
        const std::optional<QPoint> cross = findCancelCross(*image);
        // The tile's button went with the cancel (a popover that closed meanwhile shows that once
        // open again): done.
        if (clicked && !cross && !(aimedAt && isLit(*image, *aimedAt))) {
            std::fprintf(stderr, "tarvo-road-user: the upload's tile took the cancel\n");
            return 0;
        }
        if (aimedAt) {
            const bool lit = isLit(*image, *aimedAt);
            if (clickedAt) {
                if (Clock::now() - *clickedAt < kClickWait) continue;
                clickedAt.reset();
            }
            if (!lit) {
                // Not lit yet under the pointer, or the tile moved: looked for again. A button that
                // never lights missed the pointer's entry: the pointer goes aside and comes back.
                if (cross && *cross != *aimedAt) aimedAt.reset();
                if (aimedAt && Clock::now() - aimedSince > kClickWait) {
                    aimedAt.reset();
                    display.movePointer(aside);
                    display.sync();
                }
                if (aimedAt) continue;
            } else {
                // Pressed and let go where the pointer rests: a window manager holding the press
                // while it raises the window would let a movement carry the release off the button.
                const QPoint point = onRoot(display, *windows.popover, *aimedAt);
                std::fprintf(stderr, "tarvo-road-user: clicking the upload's cancel button at %d,%d\n", point.x(),
                             point.y());
                display.pressButton(1);
                display.releaseButton(1);
                display.sync();
                clickedAt = Clock::now();
                clicked = true;
                continue;
            }
        }
        if (cross) {
            std::fprintf(stderr, "tarvo-road-user: a cancel button at %d,%d of the popover\n", cross->x(), cross->y());
            aimedAt = *cross;
            aimedSince = Clock::now();
            display.movePointer(onRoot(display, *windows.popover, *cross));
            display.sync();
        }
    }
    std::fprintf(stderr, "tarvo-road-user: no upload's tile took a cancel in Tarvo Menu's popover\n");
    if (lastLook) saveForTheRecord(*lastLook, "popover");
    return 1;
}

// Tarvo Menu's defaults file keeps the recent list as JSON data under "successfulFiles", stored
// as {"$data": base64}.
int recentUploads(const Arguments& arguments) {
    QFile file(QString::fromStdString(arguments.file));
    if (arguments.file.empty() || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tarvo-road-user: cannot read %s\n", arguments.file.c_str());
        return 1;
    }
    const QJsonObject defaults = QJsonDocument::fromJson(file.readAll()).object();
    const QByteArray encoded = defaults.value("successfulFiles").toObject().value("$data").toString().toLatin1();
    const QJsonDocument list = QJsonDocument::fromJson(QByteArray::fromBase64(encoded));
    if (!list.isArray()) {
        std::fprintf(stderr, "tarvo-road-user: %s holds no recent list\n", arguments.file.c_str());
        return 1;
    }
    for (const QJsonValue& record : list.array()) {
        const QString thumbnail = record.toObject().value("thumbnailPath").toString();
        std::printf("%s\t%s\n", record.toObject().value("tarvoUrl").toString().toUtf8().constData(),
                    thumbnail.isEmpty() ? "-" : thumbnail.toUtf8().constData());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fprintf(stderr,
                     "usage: tarvo-road-user press-button --pid PID --title TITLE --button N --of M [--timeout S]\n"
                     "       tarvo-road-user drag --pid PID --from X,Y --to X,Y [--timeout S]\n"
                     "       tarvo-road-user read-clipboard [--other-than TEXT] [--timeout S]\n"
                     "       tarvo-road-user cancel-upload --pid PID [--timeout S]\n"
                     "       tarvo-road-user recent-uploads --file PATH\n");
        return 2;
    }
    if (arguments->command == "press-button") {
        return pressButton(*arguments);
    }
    if (arguments->command == "drag") {
        return drag(*arguments);
    }
    if (arguments->command == "read-clipboard") {
        return readClipboard(*arguments);
    }
    if (arguments->command == "cancel-upload") {
        return cancelUpload(*arguments);
    }
    if (arguments->command == "recent-uploads") {
        return recentUploads(*arguments);
    }
    return 2;
}
