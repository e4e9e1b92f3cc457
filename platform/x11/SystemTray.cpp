/*
 * Finds the tray host as the owner of the tray selection of the screen in $DISPLAY and reads the
 * orientation from that owner's window. Atoms are only looked up, so a selection atom nobody has
 * made already means there is no host.
 */
#include "platform/x11/SystemTray.h"

#include "platform/x11/XcbSupport.h"

#include <cstdlib>
#include <string>

namespace plat::x11 {

std::optional<TrayOrientation> systemTrayOrientation(xcb_connection_t* connection) {
    char* host = nullptr;
    int display = 0;
    int screenNumber = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screenNumber)) {
        screenNumber = 0;
    }
    std::free(host);
    // A $DISPLAY of ":0.1" gives "_NET_SYSTEM_TRAY_S1"; one that cannot be parsed gives screen 0.
    const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    const xcb_atom_t selection = atomAnswer(connection, requestAtom(connection, selectionName.c_str(), true));
    if (selection == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const auto owner =
        ownedReply(xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_NONE) {
        return std::nullopt;
    }
    const xcb_atom_t orientationName =
        atomAnswer(connection, requestAtom(connection, "_NET_SYSTEM_TRAY_ORIENTATION", true));
    constexpr std::uint32_t kVertical = 1;  // _NET_SYSTEM_TRAY_ORIENTATION_VERT
    const auto orientation = readValue32(connection, owner->owner, orientationName, XCB_ATOM_CARDINAL);
    // A missing property leaves `orientation` empty, which is unequal to kVertical, so the answer
    // is horizontal, as for any value but 1.
    return orientation == kVertical ? TrayOrientation::vertical : TrayOrientation::horizontal;
}

}  // namespace plat::x11
