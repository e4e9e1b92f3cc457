#pragma once

#include "platform/clipboard-holder/ClipboardContent.h"

#include <chrono>
#include <vector>

namespace plat::clipboard_holder {

// Why holding ended.
enum class HoldingEnd {
    takenOver,      // another program took the clipboard
    timeLimit,      // the time limit passed
    noDisplay,      // no connection to the display, or it broke before the content was held
    displayClosed,  // the display ended while the content was held: its clipboard went with it
    notOwned,       // the server did not make this program the owner
};

// Takes the CLIPBOARD selection of $DISPLAY with the content and answers whoever pastes until one
// of the ends above. Blocks; the only wake-ups are the server's requests.
HoldingEnd holdClipboard(const std::vector<Format>& formats, std::chrono::milliseconds limit);

}  // namespace plat::clipboard_holder
