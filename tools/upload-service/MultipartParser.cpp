/*
 * Splits a multipart/form-data body into parts while it arrives and hands them to the sink's
 * callbacks. feed appends to buffer_ and repeats step, which consumes what it understands and
 * moves state_ on: from the opening boundary through headers and content to the next delimiter,
 * and after the last one to done. For each part the sink sees partBegins, then partData as often
 * as there is content to release, then partEnds. A body cut short is no error to feed, so the
 * caller must ask isComplete after the last bytes.
 */
#include "tools/upload-service/MultipartParser.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace tarvo::upload_service {
namespace {

// A part's header lines longer than this are refused: a client's are a few hundred bytes, and a
// body that never ends its part header must not grow the parser without bound.
constexpr std::size_t kMaxPartHeadBytes = 16 * 1024;
// The longest boundary a multipart body may declare (RFC 2046).
constexpr std::size_t kMaxBoundaryLength = 70;

// std::tolower is undefined for negative values, hence the unsigned char for bytes above 127.
std::string lowercase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of a parameter such as name="..." in a header value; a quoted
// value may hold semicolons.
std::optional<std::string> parameter(std::string_view value, std::string_view key) {
    // Goes through the items between semicolons and returns the first whose name matches; key must
    // be lower-case, as the names are lowered before comparing. In form-data; name="a;b" the first
    // item has no equals sign and is passed over, and the second gives a;b.
    std::size_t position = 0;
    while (position < value.size()) {
        std::size_t end = position;
        bool quoted = false;
        while (end < value.size() && (quoted || value[end] != ';')) {
            quoted = value[end] == '"' ? !quoted : quoted;
            ++end;
        }
        const std::string_view item = trim(value.substr(position, end - position));
        // Steps over the semicolon. After the last item this lies beyond the end, which ends the
        // loop.
        position = end + 1;
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || lowercase(trim(item.substr(0, equals))) != key) {
            continue;
        }
        std::string_view raw = trim(item.substr(equals + 1));
        // The length check keeps a lone quote, which is both first and last character, from being
        // stripped as a pair.
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            raw = raw.substr(1, raw.size() - 2);
        }
        return std::string(raw);
    }
    return std::nullopt;
}

}  // namespace

// The CRLF is part of the delimiter, so the line break before a boundary never reaches the
// content. The boundary XYZ gives a delimiter of 7 bytes.
MultipartParser::MultipartParser(std::string boundary, Sink sink)
    : delimiter_("\r\n--" + boundary), sink_(std::move(sink)) {}

std::optional<std::string> MultipartParser::boundaryOf(std::string_view contentType) {
    const std::size_t semicolon = contentType.find(';');
    // Without a semicolon the whole text is compared as the type and then refused, as there can be
    // no boundary. The type is matched in any case, while the boundary keeps its own.
    if (lowercase(trim(contentType.substr(0, semicolon))) != "multipart/form-data" ||
        semicolon == std::string_view::npos) {
        return std::nullopt;
    }
    auto boundary = parameter(contentType.substr(semicolon + 1), "boundary");
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundaryLength) {
        return std::nullopt;
    }
    return boundary;
}

// Returns false so that step can end with it; the failed state is what tells this from a step that
// only needs more bytes.
bool MultipartParser::fail(std::string message) {
    state_ = State::failed;
    error_ = std::move(message);
    return false;
}

// A failure is final: later bytes are dropped unread and error_ keeps the first message.
bool MultipartParser::feed(std::string_view bytes) {
    if (state_ == State::failed) {
        return false;
    }
    buffer_.append(bytes);
    // One piece may hold several parts, so step runs until it can do no more with the buffer.
    while (step()) {
    }
    return state_ != State::failed;
}

// Makes one move when the buffer allows it; false when it needs more bytes.
bool MultipartParser::step() {
    switch (state_) {
        case State::opening: {
            // The body opens with the delimiter without its leading CRLF.
            const std::string_view opening = std::string_view(delimiter_).substr(2);
            if (buffer_.size() < opening.size()) {
                return false;
            }
            if (buffer_.compare(0, opening.size(), opening) != 0) {
                return fail("the body does not open with the boundary");
            }
            buffer_.erase(0, opening.size());
            state_ = State::afterDelimiter;
            return true;
        }
        case State::afterDelimiter:
            // The two bytes that decide between another part and the end may come in different
            // pieces, so nothing is consumed until both are there.
            if (buffer_.size() < 2) {
                return false;
            }
            if (buffer_.compare(0, 2, "--") == 0) {
                buffer_.erase(0, 2);
                state_ = State::closing;
            } else if (buffer_.compare(0, 2, "\r\n") == 0) {
                buffer_.erase(0, 2);
                state_ = State::headers;
            } else {
                return fail("a delimiter is followed by neither CRLF nor --");
            }
            return true;
        case State::closing:
            // A body that stops right after the final "--" stays in this state and does not count
            // as complete.
            if (buffer_.size() < 2) {
                return false;
            }
            if (buffer_.compare(0, 2, "\r\n") != 0) {
                return fail("the closing delimiter does not end with CRLF");
            }
            buffer_.erase(0, 2);
            state_ = State::done;
            return true;
        case State::headers: {
            const std::size_t end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos) {
                return buffer_.size() > kMaxPartHeadBytes ? fail("a part's header is too long") : false;
            }
            PartHeader header;
            bool named = false;
            // The block and its lines are views into buffer_, so the buffer must not change until
            // the loop is over; header holds copies.
            std::string_view block(buffer_.data(), end);
            while (!block.empty()) {
                const std::size_t lineEnd = block.find("\r\n");
                const std::string_view line = block.substr(0, lineEnd);
                block = lineEnd == std::string_view::npos ? std::string_view() : block.substr(lineEnd + 2);
                const std::size_t colon = line.find(':');
                if (colon == std::string_view::npos) {
                    return fail("a part's header line has no colon");
                }
                const std::string field = lowercase(trim(line.substr(0, colon)));
                const std::string_view value = trim(line.substr(colon + 1));
                if (field == "content-disposition") {
                    if (auto name = parameter(value, "name")) {
                        header.name = *name;
                        named = true;
                    }
                    // Stays empty when there is no filename parameter, which lets the sink tell a
                    // text field from a file.
                    header.fileName = parameter(value, "filename");
                } else if (field == "content-type") {
                    header.contentType = std::string(value);
                }
            }
            if (!named) {
                return fail("a part has no name");
            }
            buffer_.erase(0, end + 4);
            if (sink_.partBegins) {
                sink_.partBegins(header);
            }
            state_ = State::content;
            return true;
        }
        case State::content: {
            const auto searcher = std::boyer_moore_horspool_searcher(delimiter_.begin(), delimiter_.end());
            const auto found = std::search(buffer_.begin(), buffer_.end(), searcher);
            if (found == buffer_.end()) {
                // Everything but a possible beginning of the delimiter is content.
                const std::size_t keep = std::min(buffer_.size(), delimiter_.size() - 1);
                // With a 7-byte delimiter and 100 bytes buffered, 94 are released and 6 kept,
                // since a seventh byte could complete a delimiter. With 4 buffered, nothing is
                // released.
                const std::size_t release = buffer_.size() - keep;
                if (release > 0 && sink_.partData) {
                    sink_.partData(std::string_view(buffer_.data(), release));
                }
                buffer_.erase(0, release);
                return false;
            }
            const auto length = static_cast<std::size_t>(found - buffer_.begin());
            // A part without content gets partBegins and partEnds but no partData.
            if (length > 0 && sink_.partData) {
                sink_.partData(std::string_view(buffer_.data(), length));
            }
            if (sink_.partEnds) {
                sink_.partEnds();
            }
            // Erased only after the callback, because the view given to partData points into
            // buffer_ and is valid just for that call.
            buffer_.erase(0, length + delimiter_.size());
            state_ = State::afterDelimiter;
            return true;
        }
        case State::done:
            // Any byte after the closing CRLF turns a complete body into a failed one, even when
            // it comes in a later feed.
            if (!buffer_.empty()) {
                return fail("bytes follow the closing delimiter");
            }
            return false;
        case State::failed:
            return false;
    }
    return false;
}

}  // namespace tarvo::upload_service
