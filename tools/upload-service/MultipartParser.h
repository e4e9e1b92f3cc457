#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::upload_service {

// One part's header, as the body declares it.
struct PartHeader {
    std::string name;
    std::optional<std::string> fileName;
    std::string contentType;
};

// A multipart/form-data body parsed as it streams in, in pieces of any size:
// only one delimiter's length of content is held back at a time, so a part
// of any size passes through in constant memory.
class MultipartParser {
public:
    struct Sink {
        std::function<void(const PartHeader&)> partBegins;
        std::function<void(std::string_view)> partData;
        std::function<void()> partEnds;
    };

    MultipartParser(std::string boundary, Sink sink);

    // Feeds the next bytes; false once the body is malformed.
    bool feed(std::string_view bytes);
    // The closing delimiter has been seen.
    bool isComplete() const { return state_ == State::done; }
    const std::string& error() const { return error_; }

    // The boundary parameter of a multipart/form-data content type, if any.
    static std::optional<std::string> boundaryOf(std::string_view contentType);

private:
    enum class State { opening, headers, content, afterDelimiter, closing, done, failed };
    bool step();
    bool fail(std::string message);

    std::string delimiter_;  // "\r\n--" boundary
    Sink sink_;
    State state_ = State::opening;
    std::string buffer_;
    std::string error_;
};

}  // namespace tarvo::upload_service
