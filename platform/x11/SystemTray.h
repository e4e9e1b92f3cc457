#pragma once

#include <xcb/xcb.h>

#include <optional>

namespace plat::x11 {

// How an XEmbed tray host lays its icons out, as it publishes it on its manager window
// (_NET_SYSTEM_TRAY_ORIENTATION): side by side in a horizontal panel, whose height every icon
// shares, or one above the other in a vertical one, whose width they share.
enum class TrayOrientation { horizontal, vertical };

// The orientation of the tray host of the screen $DISPLAY names; nullopt when no host owns the
// tray there. A host that publishes none lays its icons out side by side, as the standard says.
std::optional<TrayOrientation> systemTrayOrientation(xcb_connection_t* connection);

}  // namespace plat::x11
