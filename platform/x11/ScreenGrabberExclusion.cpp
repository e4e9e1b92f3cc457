#include "platform/x11/ScreenGrabberExclusion.h"

#include "platform/x11/XcbSupport.h"

#include <xcb/composite.h>

#include <algorithm>
#include <cstring>
#include <optional>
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

// Where a desktop publishes the picture it set as the root's background, in the order compositing
// managers and background setters look for it. Some setters keep their picture under _XSETROOT_ID;
// others keep a 1 × 1 bitmap there, whose depth rules it out.
constexpr const char* kBackgroundPixmapProperties[] = {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID", "_XSETROOT_ID"};

// A background pixmap smaller than the area is tiled from the root's origin, from a copy read once
// per pixmap (setters make a new pixmap for a new picture). One larger than this (in pixels, 64 MiB
// of copy) is no background anyone sets, and is left out.
constexpr std::int64_t kLargestBackgroundTilePixels = 4096LL * 4096;

// Where `coordinate` falls in a tile repeated from 0 every `period`: a window's region may begin
// left of or above the root's origin, where % alone would give a negative place.
int placeInTile(int coordinate, int period) {
    const int place = coordinate % period;
    return place < 0 ? place + period : place;
}

// Tiles BGRX `tile` pixels of `tileSize` over `region` (root coordinates) of the frame.
void drawTiled(const std::uint8_t* tile, const QSize& tileSize, std::uint8_t* pixels, int stride, const QRect& area,
               const QRect& region) {
    const std::size_t tileStride = static_cast<std::size_t>(tileSize.width()) * 4;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        const std::uint8_t* tileRow = tile + static_cast<std::size_t>(placeInTile(y, tileSize.height())) * tileStride;
        std::uint8_t* to =
            pixels + static_cast<std::size_t>(y - area.top()) * stride + (region.left() - area.left()) * 4;
        for (int x = region.left(); x <= region.right();) {
            const int from = placeInTile(x, tileSize.width());
            const int run = std::min(tileSize.width() - from, region.right() + 1 - x);
            std::memcpy(to, tileRow + static_cast<std::size_t>(from) * 4, static_cast<std::size_t>(run) * 4);
            to += static_cast<std::size_t>(run) * 4;
            x += run;
        }
    }
}

// A background that is one colour is kept as a strip of this many pixels, so that tiling it copies
// whole runs rather than pixel by pixel.
constexpr int kSolidBackgroundStrip = 64;

// The root's background as the server paints it, for a desktop that set it without publishing it
// (a background pixel, or a tile nobody names). The protocol reads no window's background, but the
// server paints a ParentRelative child with its parent's. The child is redirected by hand before it
// is mapped, so nothing of it ever reaches the screen, and goes as soon as it was read.
std::optional<ExclusionRepaint::BackgroundTile> readPaintedBackground(xcb_connection_t* connection, xcb_window_t root) {
    const auto rootGeometry =
        ownedReply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
    if (!rootGeometry || rootGeometry->width == 0 || rootGeometry->height == 0 ||
        (rootGeometry->depth != 24 && rootGeometry->depth != 32)) {
        return std::nullopt;
    }
    const QSize size(rootGeometry->width, rootGeometry->height);
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t attributes[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, static_cast<std::uint16_t>(size.width()),
                      static_cast<std::uint16_t>(size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, attributes);
    // Refused where the server has no Composite, or where another client redirects the root's
    // children by hand (a compositing manager): the window would be shown then, and is not mapped.
    const auto refused = ownedReply(xcb_request_check(
        connection, xcb_composite_redirect_window_checked(connection, window, XCB_COMPOSITE_REDIRECT_MANUAL)));
    std::optional<ExclusionRepaint::BackgroundTile> background;
    if (!refused) {
        const std::uint32_t bottom[] = {XCB_STACK_MODE_BELOW};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, bottom);
        xcb_map_window(connection, window);
        xcb_clear_area(connection, 0, window, 0, 0, 0, 0);
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_composite_name_window_pixmap(connection, window, pixmap);
        const auto image = ownedReply(xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, static_cast<std::uint16_t>(size.width()),
                          static_cast<std::uint16_t>(size.height()), ~0u),
            nullptr));
        xcb_free_pixmap(connection, pixmap);
        const std::size_t pixels = static_cast<std::size_t>(size.width()) * size.height();
        if (image && static_cast<std::size_t>(xcb_get_image_data_length(image.get())) >= pixels * 4) {
            const std::uint8_t* data = xcb_get_image_data(image.get());
            const auto colour = [&](std::size_t i) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, data + i * 4, 4);
                return pixel & 0xFFFFFF;
            };
            std::size_t i = 1;
            while (i < pixels && colour(i) == colour(0)) ++i;
            background.emplace();
            if (i == pixels) {
                background->size = QSize(kSolidBackgroundStrip, 1);
                for (int x = 0; x < kSolidBackgroundStrip; ++x) {
                    background->pixels.insert(background->pixels.end(), data, data + 4);
                }
            } else {
                background->size = size;
                background->pixels.assign(data, data + pixels * 4);
            }
        }
    }
    xcb_destroy_window(connection, window);
    xcb_flush(connection);
    return background;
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
    paintedBackground_.reset();
    paintedBackgroundRead_ = false;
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
    std::vector<const TopLevel*> excludedShown;
    for (const TopLevel& window : stack) {
        if (window.visible && excluded.count(window.id)) {
            excludedShown.push_back(&window);
        }
    }
    std::vector<std::uint8_t> screen;
    for (const QRect& region : regions) {
        // A compositing manager shows what lies below wherever our windows are wholly transparent
        // (the recorded area inside an overlay): there the grabbed picture is already the one the
        // user sees, its background and decorations included, and is kept.
        const std::vector<bool> kept = compositorRuns_ ? seeThrough(region, excludedShown) : std::vector<bool>{};
        const bool keepsAny = std::find(kept.begin(), kept.end(), true) != kept.end();
        if (keepsAny && std::find(kept.begin(), kept.end(), false) == kept.end()) {
            continue;  // wholly see-through, as the recorded area usually is: nothing to repaint
        }
        if (keepsAny) {
            screen.resize(static_cast<std::size_t>(region.width()) * region.height() * 4);
            copyRegion(pixels, stride, area, region, screen.data());
        }
        paintBackground(pixels, stride, area, region);
        paintWindows(pixels, stride, area, region, shown);
        if (keepsAny) {
            restoreKept(pixels, stride, area, region, screen.data(), kept);
        }
    }
    return regions;
}

std::vector<bool> ExclusionRepaint::seeThrough(const QRect& region, const std::vector<const TopLevel*>& excluded) {
    std::vector<bool> clear(static_cast<std::size_t>(region.width()) * region.height(), true);
    const auto markOpaque = [&](const QRect& part, const std::uint8_t* alpha) {
        for (int y = part.top(); y <= part.bottom(); ++y) {
            for (int x = part.left(); x <= part.right(); ++x) {
                if (!alpha ||
                    alpha[(static_cast<std::size_t>(y - part.top()) * part.width() + (x - part.left())) * 4 + 3] != 0) {
                    clear[static_cast<std::size_t>(y - region.top()) * region.width() + (x - region.left())] = false;
                }
            }
        }
    };
    for (const TopLevel* window : excluded) {
        const QRect part = window->frame & region;
        if (part.isEmpty()) {
            continue;
        }
        if (window->depth != 32) {
            markOpaque(part, nullptr);  // no alpha: it hides what lies below
            continue;
        }
        const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
        xcb_composite_name_window_pixmap(connection_, window->id, pixmap);
        const QPoint inside = part.topLeft() - window->frame.topLeft();
        const auto image = ownedReply(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<std::int16_t>(inside.x()),
                          static_cast<std::int16_t>(inside.y()), static_cast<std::uint16_t>(part.width()),
                          static_cast<std::uint16_t>(part.height()), ~0u),
            nullptr));
        xcb_free_pixmap(connection_, pixmap);
        const bool whole = image && xcb_get_image_data_length(image.get()) >= part.width() * part.height() * 4;
        markOpaque(part, whole ? xcb_get_image_data(image.get()) : nullptr);
    }
    return clear;
}

void ExclusionRepaint::copyRegion(const std::uint8_t* pixels, int stride, const QRect& area, const QRect& region,
                                  std::uint8_t* copy) {
    const std::size_t rowBytes = static_cast<std::size_t>(region.width()) * 4;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        std::memcpy(copy + static_cast<std::size_t>(y - region.top()) * rowBytes,
                    pixels + static_cast<std::size_t>(y - area.top()) * stride + (region.left() - area.left()) * 4,
                    rowBytes);
    }
}

void ExclusionRepaint::restoreKept(std::uint8_t* pixels, int stride, const QRect& area, const QRect& region,
                                   const std::uint8_t* screen, const std::vector<bool>& kept) {
    for (int y = region.top(); y <= region.bottom(); ++y) {
        std::uint8_t* frameRow =
            pixels + static_cast<std::size_t>(y - area.top()) * stride + (region.left() - area.left()) * 4;
        const std::size_t first = static_cast<std::size_t>(y - region.top()) * region.width();
        for (int x = 0; x < region.width(); ++x) {
            if (kept[first + x]) {
                std::memcpy(frameRow + x * 4, screen + (first + x) * 4, 4);
            }
        }
    }
}

void ExclusionRepaint::paintBackground(std::uint8_t* pixels, int stride, const QRect& area, const QRect& region) {
    for (int y = region.top(); y <= region.bottom(); ++y) {
        std::memset(pixels + static_cast<std::size_t>(y - area.top()) * stride + (region.left() - area.left()) * 4, 0,
                    static_cast<std::size_t>(region.width()) * 4);
    }
    // The atoms are interned once (made if no desktop did), so later frames ask for the properties
    // only.
    if (backgroundAtoms_.empty()) {
        for (const char* name : kBackgroundPixmapProperties) {
            backgroundAtoms_.push_back(atomAnswer(connection_, requestAtom(connection_, name, false)));
        }
    }
    std::optional<xcb_pixmap_t> background;
    XcbReply<xcb_get_geometry_reply_t> geometry;
    for (const xcb_atom_t atom : backgroundAtoms_) {
        background = readValue32(connection_, root_, atom, XCB_ATOM_PIXMAP);
        if (!background || *background == XCB_NONE) {
            continue;
        }
        geometry = ownedReply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, *background), nullptr));
        if (geometry && geometry->width > 0 && geometry->height > 0 &&
            (geometry->depth == 24 || geometry->depth == 32)) {
            break;
        }
        geometry.reset();  // gone, or of a depth no frame can show: the next one is tried
    }
    if (!geometry) {
        paintUnpublishedBackground(pixels, stride, area, region);
        return;
    }
    const QSize tile(geometry->width, geometry->height);
    const auto fetch = [&](const QRect& part) {
        return ownedReply(xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, *background, static_cast<std::int16_t>(part.x()),
                          static_cast<std::int16_t>(part.y()), static_cast<std::uint16_t>(part.width()),
                          static_cast<std::uint16_t>(part.height()), ~0u),
            nullptr));
    };
    if (QRect(QPoint(0, 0), tile).contains(region)) {
        if (const auto image = fetch(region)) {
            drawImage(image.get(), region, pixels, stride, area, false);
        }
        return;
    }
    // A smaller picture repeats over the root, as the server and compositing managers show it.
    if (static_cast<std::int64_t>(tile.width()) * tile.height() > kLargestBackgroundTilePixels) {
        return;
    }
    if (*background != tilePixmap_ || tile != tileSize_) {
        tilePixmap_ = XCB_NONE;
        const auto image = fetch(QRect(QPoint(0, 0), tile));
        const std::size_t bytes = static_cast<std::size_t>(tile.width()) * tile.height() * 4;
        if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < bytes) {
            return;
        }
        tilePixels_.assign(xcb_get_image_data(image.get()), xcb_get_image_data(image.get()) + bytes);
        tilePixmap_ = *background;
        tileSize_ = tile;
    }
    drawTiled(tilePixels_.data(), tileSize_, pixels, stride, area, region);
}

void ExclusionRepaint::paintUnpublishedBackground(std::uint8_t* pixels, int stride, const QRect& area,
                                                  const QRect& region) {
    // A compositing manager paints the desktop its own way where nothing is published, and would
    // show the window the background is read through: the black stays there.
    if (compositorRuns_) {
        return;
    }
    // Nothing tells when such a background changes: it is read once a session, not for every frame.
    if (!paintedBackgroundRead_) {
        paintedBackgroundRead_ = true;
        paintedBackground_ = readPaintedBackground(connection_, root_);
    }
    if (paintedBackground_) {
        drawTiled(paintedBackground_->pixels.data(), paintedBackground_->size, pixels, stride, area, region);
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
