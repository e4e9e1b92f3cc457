/*
 * Gives overlay windows what they need from the X server: stacking, an input region, the keyboard,
 * a picture of the screen in their place, and a level published as a window property. The
 * functions keep no state and work on the caller's connection. Windows can vanish at any moment,
 * so a missing reply becomes an empty result or a failure value. Window lists from the server run
 * bottom to top, and both isStackedAsWanted and viewableTopLevelsAbove depend on that order. What
 * keepTopLevelContents returns is meant to be passed to pictureBelow.
 */
#include "platform/x11/OverlaySupport.h"

#include "platform/x11/ScreenGrabberExclusion.h"
#include "platform/x11/XcbSupport.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace plat::x11 {

namespace {

// The input kind of shapes arrived with SHAPE 1.1.
bool hasInputShapes(xcb_connection_t* connection) {
    // This data belongs to xcb's cache and must not be freed, hence no ownedReply, unlike the
    // version reply below.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!shape || !shape->present) return false;
    const auto version =
        ownedReply(xcb_shape_query_version_reply(connection, xcb_shape_query_version(connection), nullptr));
    // Version 1.0 fails, 1.1 and 2.0 pass.
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 1));
}

// A negative size becomes 0; cast directly, a width of -1 would turn into 65535. Positions are cut
// to 16 bits, so they must lie between -32768 and 32767.
xcb_rectangle_t toXcb(const QRect& rect) {
    return {static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
            static_cast<std::uint16_t>(std::max(0, rect.width())),
            static_cast<std::uint16_t>(std::max(0, rect.height()))};
}

// Whether the screen of `root` keeps pixels as 32-bit BGRX: a true-colour visual of depth 24 or 32
// with red in the third byte and a pixmap format of 32 bits per pixel.
bool hasBgrxPixels(xcb_connection_t* connection, xcb_window_t root) {
    // Reads only what the server sent when the connection was opened, so it costs no round trip.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0; xcb_screen_next(&screens)) {
        const xcb_screen_t* screen = screens.data;
        if (screen->root != root) continue;
        if (screen->root_depth != 24 && screen->root_depth != 32) return false;
        bool formatFits = false;
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
            // Depth alone does not settle the layout in memory: pixels of depth 24 may be stored
            // in 24 or in 32 bits.
            if (formats.data->depth == screen->root_depth) formatFits = formats.data->bits_per_pixel == 32;
        }
        for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
            const xcb_visualtype_t* visuals = xcb_depth_visuals(depths.data);
            for (int i = 0; i < xcb_depth_visuals_length(depths.data); ++i) {
                // Only the root's own visual counts, because pictureBelow reads its image from the
                // root.
                if (visuals[i].visual_id == screen->root_visual) {
                    return formatFits && visuals[i]._class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                           visuals[i].red_mask == 0xff0000u && visuals[i].green_mask == 0x00ff00u &&
                           visuals[i].blue_mask == 0x0000ffu;
                }
            }
        }
        return false;
    }
    return false;
}

}  // namespace

void restackWindow(xcb_connection_t* connection, std::uint32_t window, StackPosition position) {
    // No sibling is named in the request, so the mode places the window relative to the whole
    // stack of its siblings.
    const std::uint32_t mode = position == StackPosition::top ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
    // Checked, so that the error of a window gone meanwhile is dropped here rather than reported
    // to the connection's event handling.
    const xcb_void_cookie_t cookie =
        xcb_configure_window_checked(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
    xcb_discard_reply(connection, cookie.sequence);
    xcb_flush(connection);
}

// Replaces the window's whole input region. An empty list leaves no area that takes the pointer,
// so clicks reach whatever lies below. False means nothing was sent; true means the request went
// out, not that the server accepted it.
bool setInputRegion(xcb_connection_t* connection, std::uint32_t window, const std::vector<QRect>& rectangles) {
    if (!hasInputShapes(connection)) return false;
    std::vector<xcb_rectangle_t> region;
    region.reserve(rectangles.size());
    std::transform(rectangles.begin(), rectangles.end(), std::back_inserter(region), toXcb);
    // Unsorted promises nothing about the rectangles, so they may come in any order and overlap.
    // Their positions count from the window's own origin, as both offsets are 0.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         static_cast<std::uint32_t>(region.size()), region.data());
    xcb_flush(connection);
    return true;
}

KeyboardGrabResult takeKeyboard(xcb_connection_t* connection, std::uint32_t window) {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    // The 1 lets key events for this client's own windows arrive there as usual; the others go to
    // `window`. The asynchronous modes keep keyboard and pointer events flowing during the grab.
    // Waiting for the reply also sends the focus request queued before it.
    const auto grab = ownedReply(xcb_grab_keyboard_reply(
        connection,
        xcb_grab_keyboard(connection, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
    // No reply means the request itself failed, for example because the window is gone, as opposed
    // to a grab the server refused with a status.
    if (!grab) return KeyboardGrabResult::failed;
    switch (grab->status) {
        case XCB_GRAB_STATUS_SUCCESS:
            return KeyboardGrabResult::grabbed;
        // Frozen also means another client is in the way: its active grab has stopped the
        // keyboard.
        case XCB_GRAB_STATUS_ALREADY_GRABBED:
        case XCB_GRAB_STATUS_FROZEN:
            return KeyboardGrabResult::heldByAnotherClient;
        case XCB_GRAB_STATUS_NOT_VIEWABLE:
            return KeyboardGrabResult::notViewable;
        default:
            return KeyboardGrabResult::failed;
    }
}

// Ends the grab but leaves the input focus where takeKeyboard put it. The flush matters because no
// reply is awaited, and the request could otherwise sit in xcb's buffer while the keyboard stays
// grabbed.
void releaseKeyboard(xcb_connection_t* connection) {
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

// Null when the window no longer exists. pictureBelow accepts that null and then leaves its
// picture as taken.
std::unique_ptr<ExclusionRepaint> keepTopLevelContents(xcb_connection_t* connection, std::uint32_t window) {
    const auto geometry = ownedReply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry) return nullptr;
    int screenNumber = 0;
    // Counts the screens that come before the one with the window's root, so a window on the
    // second screen gives 1.
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
         screens.rem > 0 && screens.data->root != geometry->root; xcb_screen_next(&screens)) {
        ++screenNumber;
    }
    auto contents = std::make_unique<ExclusionRepaint>(connection, geometry->root, screenNumber);
    contents->prepare();
    return contents;
}

std::optional<ScreenPicture> pictureBelow(xcb_connection_t* connection, std::uint32_t window,
                                          const std::set<std::uint32_t>& hidden, ExclusionRepaint* contents) {
    const auto geometry = ownedReply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry) return std::nullopt;
    // The geometry's own position is relative to the parent, which may be a window manager's
    // frame. Translating the window's origin (0, 0) gives its place on the root at any depth of
    // nesting.
    const auto onRoot = ownedReply(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, geometry->root, 0, 0), nullptr));
    const auto rootGeometry =
        ownedReply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, geometry->root), nullptr));
    // The code below counts four bytes per pixel and passes them on as BGRX, so other screen
    // formats are turned away here.
    if (!onRoot || !rootGeometry || !hasBgrxPixels(connection, geometry->root)) return std::nullopt;
    const QRect frame(onRoot->dst_x, onRoot->dst_y, geometry->width, geometry->height);
    // The server refuses an image request that reaches beyond the root, so only the part on the
    // root is asked for.
    const QRect area = frame.intersected(QRect(0, 0, rootGeometry->width, rootGeometry->height));
    if (area.isEmpty()) return std::nullopt;
    const auto image = ownedReply(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, geometry->root, static_cast<std::int16_t>(area.x()),
                      static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                      static_cast<std::uint16_t>(area.height()), ~0u),
        nullptr));
    if (!image) return std::nullopt;
    const int length = xcb_get_image_data_length(image.get());
    // Makes sure that the reply holds all the rows copied below, so that the copy stays inside it.
    if (length < area.width() * area.height() * 4) return std::nullopt;
    // Parts of the window that lie off the root stay black.
    ScreenPicture picture{frame.size(), frame.width() * 4, QByteArray(frame.width() * frame.height() * 4, '\0')};
    // An area of 100 x 50 pixels gives 20000 bytes, so 400 per row.
    const int sourceStride = length / area.height();
    const std::uint8_t* source = xcb_get_image_data(image.get());
    for (int row = 0; row < area.height(); ++row) {
        std::copy_n(
            source + static_cast<std::ptrdiff_t>(row) * sourceStride, area.width() * 4,
            picture.pixels.data() + (area.y() - frame.y() + row) * picture.bytesPerLine + (area.x() - frame.x()) * 4);
    }
    // The excluded windows must be set before repaint() runs. It gets the full frame, not the
    // clipped area, because the buffer is laid out for the frame.
    if (contents && contents->keepsContents() && !hidden.empty()) {
        contents->setExcludedWindows(hidden);
        contents->repaint(reinterpret_cast<std::uint8_t*>(picture.pixels.data()), picture.bytesPerLine, frame);
    }
    return picture;
}

// By convention a compositing manager owns a selection named after its screen, _NET_WM_CM_S0 for
// screen 0, so having an owner is the sign that one runs.
bool isCompositingManagerRunning(xcb_connection_t* connection, int screenNumber) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
    const xcb_atom_t selection = atomAnswer(connection, requestAtom(connection, name.c_str(), false));
    if (selection == XCB_ATOM_NONE) return false;
    const auto owner =
        ownedReply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

// Keeps the bottom-to-top order of the tree. Input-only windows are included here, unlike in
// onScreenWindows.
std::vector<std::uint32_t> viewableTopLevels(xcb_connection_t* connection, std::uint32_t root) {
    const std::vector<xcb_window_t> children = childWindows(connection, root);
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(children.size());
    // Sends all requests before the first reply is read, so the wait is about one round trip
    // instead of one per window.
    for (const xcb_window_t child : children) cookies.push_back(xcb_get_window_attributes(connection, child));
    std::vector<std::uint32_t> viewable;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto attributes = ownedReply(xcb_get_window_attributes_reply(connection, cookies[i], nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) viewable.push_back(children[i]);
    }
    return viewable;
}

// True when the wanted windows stand in the given order, bottom to top, and nothing unwanted lies
// above the lowest of ours. With 1 and 2 both wanted and ours, the stack 5, 1, 2 passes; 1, 5, 2
// fails because 5 lies between them, and 5, 2, 1 fails on order. Each window must appear only once
// in `wanted`, as a repeated one makes the comparison fail.
bool isStackedAsWanted(const std::vector<std::uint32_t>& viewableBottomToTop, const std::vector<std::uint32_t>& wanted,
                       const std::vector<std::uint32_t>& ours) {
    const auto contains = [](const std::vector<std::uint32_t>& list, std::uint32_t window) {
        return std::find(list.begin(), list.end(), window) != list.end();
    };
    std::vector<std::uint32_t> wantedAsStacked;
    for (const std::uint32_t window : viewableBottomToTop) {
        if (contains(wanted, window)) wantedAsStacked.push_back(window);
    }
    // Wanted windows that are not viewable are left out, so an unmapped one does not count as
    // misplaced.
    std::vector<std::uint32_t> wantedViewable;
    for (const std::uint32_t window : wanted) {
        if (contains(viewableBottomToTop, window)) wantedViewable.push_back(window);
    }
    if (wantedAsStacked != wantedViewable) return false;
    // When none of ours is viewable this is the end of the list, the range below is empty and the
    // answer is true.
    const auto lowestOfOurs = std::find_if(viewableBottomToTop.begin(), viewableBottomToTop.end(),
                                           [&](std::uint32_t window) { return contains(ours, window); });
    return std::all_of(lowestOfOurs, viewableBottomToTop.end(),
                       [&](std::uint32_t window) { return contains(wanted, window); });
}

namespace {

// Shared by the writer and the reader below, which find each other's values only under the same
// name.
constexpr const char* kWindowLevelProperty = "_TARVO_WINDOW_LEVEL";

}  // namespace

void publishWindowLevel(xcb_connection_t* connection, std::uint32_t window, int level) {
    const xcb_atom_t name = atomAnswer(connection, requestAtom(connection, kWindowLevelProperty, false));
    if (name == XCB_ATOM_NONE) return;
    // A negative level is published as 0, since the property holds an unsigned number.
    const auto value = static_cast<std::uint32_t>(std::max(level, 0));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, name, XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(connection);
}

// Entry i of the result belongs to windows[i]; it stays empty when that window is gone or carries
// no usable level.
std::vector<std::optional<int>> publishedWindowLevels(xcb_connection_t* connection,
                                                      const std::vector<std::uint32_t>& windows) {
    std::vector<std::optional<int>> levels(windows.size());
    // Nobody published a level while the name does not exist.
    const xcb_atom_t name = atomAnswer(connection, requestAtom(connection, kWindowLevelProperty, true));
    if (name == XCB_ATOM_NONE || windows.empty()) return levels;
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const std::uint32_t window : windows) {
        // The final 0 and 1 are offset and length in units of four bytes, so one 32-bit value is
        // read. The 0 after the connection keeps the property in place after reading.
        cookies.push_back(xcb_get_property(connection, 0, window, name, XCB_ATOM_CARDINAL, 0, 1));
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto reply = ownedReply(xcb_get_property_reply(connection, cookies[i], nullptr));
        // A window without the property answers with format 0, and one whose property has another
        // type answers with no data. Both are skipped before the four bytes are copied.
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) continue;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
        // Levels are small; a larger value is no level of ours.
        if (value <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())) levels[i] = static_cast<int>(value);
    }
    return levels;
}

// Leaves out the window itself: in the stack 3, 7, 9 the answer for 7 is 9. It must be a viewable
// child of the root. For one inside a window manager's frame the result is empty, just as when
// nothing lies above.
std::vector<std::uint32_t> viewableTopLevelsAbove(xcb_connection_t* connection, std::uint32_t window) {
    const auto geometry = ownedReply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry) return {};
    const std::vector<std::uint32_t> stack = viewableTopLevels(connection, geometry->root);
    const auto position = std::find(stack.begin(), stack.end(), window);
    if (position == stack.end()) return {};
    return {std::next(position), stack.end()};
}

// Meant for children of the root, since X reports positions relative to the parent. Entry i
// belongs to windows[i] and stays empty if that window is gone.
std::vector<std::optional<QRect>> topLevelFrames(xcb_connection_t* connection,
                                                 const std::vector<std::uint32_t>& windows) {
    std::vector<xcb_get_geometry_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const std::uint32_t window : windows) cookies.push_back(xcb_get_geometry(connection, window));
    std::vector<std::optional<QRect>> frames(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto geometry = ownedReply(xcb_get_geometry_reply(connection, cookies[i], nullptr));
        if (!geometry) continue;
        const int border = geometry->border_width;
        // The border lies outside the X size and is added on both sides: a width of 100 with a
        // border of 1 becomes 102.
        frames[i] = QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
    }
    return frames;
}

}  // namespace plat::x11
