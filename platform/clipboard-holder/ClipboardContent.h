#pragma once

// What ClipboardKeeper hands the holder program on its standard input, in one place for both ends
// (header only: the holder links nothing of the platform layer).

#include <charconv>
#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace plat::clipboard_holder {

// One format of the content: a MIME type ("text/plain" stands for the text in UTF-8) and its bytes.
struct Format {
    std::string mimeType;
    std::string bytes;
};

// The content is a link or a few lines of text, answered in one property each: anything larger is
// kept by the program that copied it. 64 KiB stays far below the smallest request a server takes
// (256 KiB), so no answer needs the incremental transfer.
constexpr std::size_t kMaxContentBytes = 64 * 1024;

// For each format its MIME type on a line, its length in bytes in decimal on the next, then the
// bytes.
inline std::string writeContent(const std::vector<Format>& formats) {
    std::string out;
    for (const Format& format : formats) {
        out += format.mimeType + '\n' + std::to_string(format.bytes.size()) + '\n' + format.bytes;
    }
    return out;
}

// Nullopt when the stream is malformed, holds no format, or more than kMaxContentBytes.
inline std::optional<std::vector<Format>> readContent(std::istream& in) {
    std::vector<Format> formats;
    std::size_t total = 0;
    std::string mimeType;
    while (std::getline(in, mimeType)) {
        std::string lengthText;
        if (mimeType.empty() || !std::getline(in, lengthText)) return std::nullopt;
        std::size_t length = 0;
        const char* end = lengthText.data() + lengthText.size();
        const auto parsed = std::from_chars(lengthText.data(), end, length);
        if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
        total += mimeType.size() + length;
        if (total > kMaxContentBytes) return std::nullopt;
        std::string bytes(length, '\0');
        if (!in.read(bytes.data(), static_cast<std::streamsize>(length))) return std::nullopt;
        formats.push_back(Format{std::move(mimeType), std::move(bytes)});
    }
    if (formats.empty()) return std::nullopt;
    return formats;
}

}  // namespace plat::clipboard_holder
