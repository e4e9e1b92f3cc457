/*
 * Lists the monitors by asking RandR over blocking round trips, and falls back to the root
 * window's size when that gives nothing. The helpers turn a missing reply into an empty value, so
 * a failed name lookup costs only the name, while a failed monitor request leads displays() to the
 * fallback.
 */
#include "platform/x11/Displays.h"

#include "platform/x11/XcbSupport.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>

namespace plat::x11 {

namespace {

// Monitors arrived with RandR 1.5.
bool hasMonitors(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!randr || !randr->present) {
        return false;
    }
    const auto version =
        ownedReply(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    // Compares major before minor: 1.4 is refused, 1.5 accepted, and 2.0 passes on its major
    // number alone. A missing reply counts as no monitors.
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
}

QString outputName(xcb_connection_t* connection, xcb_randr_output_t output) {
    const auto info = ownedReply(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, output, XCB_CURRENT_TIME), nullptr));
    if (!info) {
        return {};
    }
    // The name in the reply has no terminating NUL, so its length must be passed along.
    return QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                             xcb_randr_get_output_info_name_length(info.get()));
}

QString atomName(xcb_connection_t* connection, xcb_atom_t atom) {
    const auto name = ownedReply(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!name) {
        return {};
    }
    return QString::fromUtf8(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
}

std::vector<Display> activeMonitors(xcb_connection_t* connection, xcb_window_t root) {
    // The last argument, 1, asks for active monitors only.
    const auto monitors =
        ownedReply(xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
    if (!monitors) {
        return {};
    }
    std::vector<Display> result;
    // Each entry is followed by its own list of outputs, so entries differ in size and only the
    // iterator can step between them.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* monitor = it.data;
        Display display;
        display.frame = QRect(monitor->x, monitor->y, monitor->width, monitor->height);
        display.isPrimary = monitor->primary != 0;
        if (xcb_randr_monitor_info_outputs_length(monitor) > 0) {
            // A monitor spanning several outputs still becomes one Display, known by the first of
            // them.
            const xcb_randr_output_t first = xcb_randr_monitor_info_outputs(monitor)[0];
            display.id = first;
            display.name = outputName(connection, first);
        } else {
            // A monitor set up by hand over no output: its name atom is all that identifies it.
            display.id = monitor->name;
            display.name = atomName(connection, monitor->name);
        }
        result.push_back(std::move(display));
    }
    // Moves the primary to the front and keeps the server's order otherwise: A, B (primary), C
    // becomes B, A, C. With no primary the order stays as it was.
    std::stable_partition(result.begin(), result.end(), [](const Display& d) { return d.isPrimary; });
    return result;
}

}  // namespace

std::vector<Display> displays(const QByteArray& displayName) {
    const DisplayConnection display = connectToDisplay(displayName);
    if (!display.isUsable()) {
        return {};
    }
    const xcb_screen_t* screen = display.screen;
    if (hasMonitors(display.connection.get())) {
        // An empty list means the request failed or no monitor is active; both go on to the
        // whole-root answer below, so a usable connection never yields an empty result.
        if (auto monitors = activeMonitors(display.connection.get(), screen->root); !monitors.empty()) {
            return monitors;
        }
    }
    return {Display{screen->root, QString(), QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels), true}};
}

}  // namespace plat::x11
