// tarvo-clipboard-holder --hold-ms <milliseconds>: reads the content from standard input (see
// readContent), holds it on the clipboard of $DISPLAY until another program takes the clipboard or
// the time passes, and exits. Status 0 when it held the content (also until the display ended,
// as it does when the user's session ends), 1 when it could not.
#include "platform/clipboard-holder/ClipboardHolder.h"

#include <charconv>
#include <cstring>
#include <iostream>
#include <string_view>

int main(int argc, char* argv[]) {
    using plat::clipboard_holder::HoldingEnd;
    std::int64_t holdMilliseconds = -1;
    if (argc == 3 && std::string_view(argv[1]) == "--hold-ms") {
        const std::string_view value(argv[2]);
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), holdMilliseconds);
        if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) holdMilliseconds = -1;
    }
    if (holdMilliseconds < 0) {
        std::cerr << "usage: tarvo-clipboard-holder --hold-ms <milliseconds> < content\n";
        return 2;
    }
    const auto content = plat::clipboard_holder::readContent(std::cin);
    if (!content) {
        std::cerr << "tarvo-clipboard-holder: the content on standard input is malformed or too large\n";
        return 1;
    }
    const HoldingEnd end = plat::clipboard_holder::holdClipboard(*content, std::chrono::milliseconds(holdMilliseconds));
    if (end == HoldingEnd::noDisplay || end == HoldingEnd::notOwned) {
        std::cerr << "tarvo-clipboard-holder: could not hold the clipboard"
                  << (end == HoldingEnd::noDisplay ? " (no display)\n" : " (the server gave it to another)\n");
        return 1;
    }
    return 0;
}
