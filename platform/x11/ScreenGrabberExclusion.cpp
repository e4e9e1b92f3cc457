#include "platform/x11/ScreenGrabberExclusion.h"

#include "platform/x11/XcbSupport.h"

#include <xcb/composite.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace plat::x11 {

namespace {

// A Z-pixmap image, 32 bits a pixel, that shows `imageRect` (root coordinates), into the frame.
// Depth 32 carries premultiplied alpha: laid "over" what is there when `blendAlpha`, else copied
// as it is, which is how the server itself shows such windows when it composites them.
void drawImage(const xcb_get_image_reply_t* image, const QRect& imageRect, std::uint8_t* pixels, int stride,
               const QRect& area, bool blendAlpha) {
    const int bytes = xcb_get_image_data_length(image);
    if (bytes < imageRect.width() * imageRect.height() * 4 || (image->depth != 24 && image->depth != 32)) {
        return;
    }
    const std::uint8_t* source = xcb_get_image_data(image);
    const int sourceStride = imageRect.width() * 4;
    for (int row = 0; row < imageRect.height(); ++row) {
        const std::uint8_t* from = source + static_cast<std::size_t>(row) * sourceStride;
        std::uint8_t* to = pixels + static_cast<std::size_t>(imageRect.top() - area.top() + row) * stride +
                           (imageRect.left() - area.left()) * 4;
        if (image->depth == 24 || !blendAlpha) {
            std::memcpy(to, from, static_cast<std::size_t>(sourceStride));
            continue;
        }
        for (int x = 0; x < imageRect.width(); ++x, from += 4, to += 4) {
            const std::uint32_t keep = 255 - from[3];
            for (int c = 0; c < 3; ++c) {
                to[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, from[c] + (to[c] * keep + 127) / 255));
            }
        }
    }
}

}  // namespace

ExclusionRepaint::ExclusionRepaint(xcb_connection_t* connection, xcb_window_t root, int screenNumber)
    : connection_(connection), root_(root), screenNumber_(screenNumber) {}

ExclusionRepaint::~ExclusionRepaint() { release(); }

void ExclusionRepaint::setExcludedWindows(const std::set<std::uint32_t>& windows) {
    excluded_ = windows;
    rootChildren_.clear();
}

void ExclusionRepaint::prepare() {
    if (prepared_) {
        return;
    }
    prepared_ = true;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screenNumber_);
    const xcb_atom_t atom = atomAnswer(connection_, requestAtom(connection_, selection.c_str(), false));
    const auto owner =
        ownedReply(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom), nullptr));
    compositorRuns_ = owner && owner->owner != XCB_NONE;
    if (compositorRuns_) {
        return;  // the compositing manager keeps every window's contents already
    }
    // Automatic: the server still paints the screen itself, so it looks the same.
    const auto failure = ownedReply(xcb_request_check(
        connection_, xcb_composite_redirect_subwindows_checked(connection_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    redirected_ = !failure;
}

void ExclusionRepaint::release() {
    if (redirected_ && !xcb_connection_has_error(connection_)) {
        xcb_composite_unredirect_subwindows(connection_, root_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_flush(connection_);
    }
    redirected_ = false;
    prepared_ = false;
}

std::vector<ExclusionRepaint::TopLevel> ExclusionRepaint::stackBottomToTop() {
    const std::vector<xcb_window_t> children = childWindows(connection_, root_);
    const std::size_t count = children.size();
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (std::size_t i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(connection_, children[i]));
        geometryCookies.push_back(xcb_get_geometry(connection_, children[i]));
    }
    std::vector<TopLevel> stack;
    for (std::size_t i = 0; i < count; ++i) {
        const auto attributes = ownedReply(xcb_get_window_attributes_reply(connection_, attributeCookies[i], nullptr));
        const auto geometry = ownedReply(xcb_get_geometry_reply(connection_, geometryCookies[i], nullptr));
        if (!attributes || !geometry) {
            continue;  // gone meanwhile
        }
        const int border = geometry->border_width;
        stack.push_back(
            {children[i], QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border),
             geometry->depth,
             attributes->map_state == XCB_MAP_STATE_VIEWABLE && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT});
    }
    return stack;
}

xcb_window_t ExclusionRepaint::rootChildOf(xcb_window_t window) {
    // Window trees are shallow; the bound only guards against a tree changing under us.
    for (int depth = 0; depth < 32 && window != XCB_NONE; ++depth) {
        const auto tree = ownedReply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree) {
            return XCB_NONE;
        }
        if (tree->parent == root_) {
            return window;
        }
        if (tree->parent == XCB_NONE) {
            return XCB_NONE;  // the root itself
        }
        window = tree->parent;
    }
    return XCB_NONE;
}

std::set<xcb_window_t> ExclusionRepaint::excludedTopLevels(const std::vector<TopLevel>& stack) {
    std::set<xcb_window_t> topLevels;
    for (const std::uint32_t window : excluded_) {
        auto cached = rootChildren_.find(window);
        // A window manager reparents a window after it is mapped: look again when the holder went.
        // One that was gone already is not looked for again until the excluded windows change.
        const bool stillValid =
            cached != rootChildren_.end() &&
            (cached->second == XCB_NONE ||
             std::any_of(stack.begin(), stack.end(), [&](const TopLevel& t) { return t.id == cached->second; }));
        if (!stillValid) {
            cached = rootChildren_.insert_or_assign(window, rootChildOf(window)).first;
        }
        if (cached->second != XCB_NONE) {
            topLevels.insert(cached->second);
        }
    }
    return topLevels;
}

std::vector<QRect> ExclusionRepaint::repaint(std::uint8_t* pixels, int stride, const QRect& area) {
    if (excluded_.empty()) {
        return {};
    }
    const std::vector<TopLevel> stack = stackBottomToTop();
    const std::set<xcb_window_t> excluded = excludedTopLevels(stack);
    std::vector<QRect> regions;
    std::vector<const TopLevel*> shown;
    for (const TopLevel& window : stack) {
        if (!window.visible) {
            continue;
        }
        if (excluded.count(window.id)) {
            if (const QRect region = window.frame & area; !region.isEmpty()) {
                regions.push_back(region);
            }
        } else {
            shown.push_back(&window);
        }
    }
    if (regions.empty()) {
        return {};
    }
    prepare();
    for (const QRect& region : regions) {
        paintBackground(pixels, stride, area, region);
        paintWindows(pixels, stride, area, region, shown);
    }
    return regions;
}

void ExclusionRepaint::paintBackground(std::uint8_t* pixels, int stride, const QRect& area, const QRect& region) {
    for (int y = region.top(); y <= region.bottom(); ++y) {
        std::memset(pixels + static_cast<std::size_t>(y - area.top()) * stride + (region.left() - area.left()) * 4, 0,
                    static_cast<std::size_t>(region.width()) * 4);
    }
    // Desktops publish the root's picture as a pixmap; without one the background is black. The
    // atom is interned once (made if no desktop did), so later frames ask for the property only.
    if (rootPixmapAtom_ == XCB_NONE) {
        rootPixmapAtom_ = atomAnswer(connection_, requestAtom(connection_, "_XROOTPMAP_ID", false));
    }
    const std::optional<xcb_pixmap_t> background = readValue32(connection_, root_, rootPixmapAtom_, XCB_ATOM_PIXMAP);
    if (!background) {
        return;
    }
    const auto geometry =
        ownedReply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, *background), nullptr));
    if (!geometry) {
        return;
    }
    const QRect part = region & QRect(0, 0, geometry->width, geometry->height);
    if (part.isEmpty()) {
        return;
    }
    const auto image = ownedReply(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, *background, static_cast<std::int16_t>(part.x()),
                      static_cast<std::int16_t>(part.y()), static_cast<std::uint16_t>(part.width()),
                      static_cast<std::uint16_t>(part.height()), ~0u),
        nullptr));
    if (image) {
        drawImage(image.get(), part, pixels, stride, area, false);
    }
}

void ExclusionRepaint::paintWindows(std::uint8_t* pixels, int stride, const QRect& area, const QRect& region,
                                    const std::vector<const TopLevel*>& windows) {
    struct Request {
        QRect part;
        xcb_pixmap_t pixmap;
        xcb_get_image_cookie_t cookie;
    };
    // Every window's piece is asked for before the first answer is read: one round trip.
    std::vector<Request> requests;
    for (const TopLevel* window : windows) {
        const QRect part = window->frame & region;
        if (part.isEmpty() || (window->depth != 24 && window->depth != 32)) {
            continue;
        }
        const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
        xcb_composite_name_window_pixmap(connection_, window->id, pixmap);
        const QPoint inside = part.topLeft() - window->frame.topLeft();
        requests.push_back(
            {part, pixmap,
             xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<std::int16_t>(inside.x()),
                           static_cast<std::int16_t>(inside.y()), static_cast<std::uint16_t>(part.width()),
                           static_cast<std::uint16_t>(part.height()), ~0u)});
        xcb_free_pixmap(connection_, pixmap);
    }
    for (const Request& request : requests) {
        xcb_generic_error_t* error = nullptr;
        const auto image = ownedReply(xcb_get_image_reply(connection_, request.cookie, &error));
        // A window that went away or is not redirected has no pixmap: it is left out.
        const auto ownedError = ownedReply(error);
        if (image) {
            // A compositing manager blends translucent windows; the server's automatic
            // compositing copies them.
            drawImage(image.get(), request.part, pixels, stride, area, compositorRuns_);
        }
    }
}

}  // namespace plat::x11
