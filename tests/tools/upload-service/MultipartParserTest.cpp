/*
 * Feeds multipart bodies to the parser in pieces of a chosen size and compares the parts that come
 * out. The helper gathers headers and contents through the parser's sink and keeps two separate
 * results: whether the pieces were accepted, and whether the closing delimiter was reached. The
 * remaining test covers reading the boundary from a Content-Type value.
 */
#include "tools/upload-service/MultipartParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tarvo::upload_service::MultipartParser;
using tarvo::upload_service::PartHeader;

namespace {

struct Parsed {
    std::vector<PartHeader> headers;
    std::vector<std::string> contents;
    bool ok = true;
    bool complete = false;
};

// pieceSize must be above zero, or the offset would never advance. The last piece may be shorter,
// and feeding stops at the first piece the parser refuses.
Parsed parse(const std::string& body, std::size_t pieceSize) {
    Parsed parsed;
    MultipartParser parser(
        "XYZ", MultipartParser::Sink{[&](const PartHeader& header) {
                                         parsed.headers.push_back(header);
                                         // Opens an empty content for the new part, so that data
                                         // is appended to the latest one and a part without data
                                         // still has an entry.
                                         parsed.contents.emplace_back();
                                     },
                                     [&](std::string_view data) { parsed.contents.back().append(data); }, [] {}});
    for (std::size_t offset = 0; offset < body.size() && parsed.ok; offset += pieceSize) {
        parsed.ok = parser.feed(std::string_view(body).substr(offset, pieceSize));
    }
    parsed.complete = parser.isComplete();
    return parsed;
}

}  // namespace

TEST(MultipartParser, KeepsContentThatLooksLikeADelimiterWhateverThePieces) {
    // Content holding the boundary without its CRLF, and a CRLF with half a delimiter.
    const std::string tricky = "a--XYZ b\r\n--XY\r\n-";
    // The first part's blank line is followed directly by the CRLF of the next delimiter, which
    // makes its content empty. The semicolon inside the quoted file name must not end the
    // parameter.
    const std::string body =
        "--XYZ\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n\r\n"
        "--XYZ\r\nContent-Disposition: form-data; name=\"data\"; filename=\"a;b.mp4\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        tricky + "\r\n--XYZ--\r\n";
    // The delimiter "\r\n--XYZ" is seven bytes long, so pieces of one or five bytes never hold a
    // whole one and the parser has to carry a partial match from piece to piece. The last size
    // passes the body in one go.
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{5}, body.size()}) {
        SCOPED_TRACE(pieceSize);
        const Parsed parsed = parse(body, pieceSize);
        ASSERT_TRUE(parsed.ok);
        EXPECT_TRUE(parsed.complete);
        ASSERT_EQ(parsed.headers.size(), 2u);
        EXPECT_EQ(parsed.headers[0].name, "id");
        EXPECT_FALSE(parsed.headers[0].fileName);
        EXPECT_EQ(parsed.contents[0], "");
        EXPECT_EQ(parsed.headers[1].fileName.value_or(""), "a;b.mp4");
        EXPECT_EQ(parsed.headers[1].contentType, "application/octet-stream");
        EXPECT_EQ(parsed.contents[1], tricky);
    }
}

TEST(MultipartParser, RejectsMalformedBodies) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no opening delimiter", "preamble\r\n--XYZ--\r\n"},
        {"a part without a name", "--XYZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XYZ--\r\n"},
        {"garbage after a delimiter", "--XYZ!!\r\n"},
        {"bytes after the end", "--XYZ--\r\nmore"},
    };
    for (const auto& [what, body] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(parse(body, body.size()).ok);
    }
    // The body is shorter than 100 bytes, so it goes in as one piece. Ending inside a part is not
    // an error to feed(), as more could follow; only isComplete() shows that the end is missing.
    const Parsed truncated = parse("--XYZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue", 100);
    EXPECT_TRUE(truncated.ok);
    EXPECT_FALSE(truncated.complete);
}

TEST(MultipartParser, FindsTheBoundaryOfAContentType) {
    EXPECT_EQ(MultipartParser::boundaryOf("multipart/form-data; boundary=ABC").value_or(""), "ABC");
    // The media type matches in any case, another parameter may come before the boundary, and the
    // quotes are removed while the space between them stays.
    EXPECT_EQ(MultipartParser::boundaryOf("Multipart/Form-Data; charset=x; boundary=\"A B\"").value_or(""), "A B");
    EXPECT_FALSE(MultipartParser::boundaryOf("text/plain; boundary=ABC"));
    EXPECT_FALSE(MultipartParser::boundaryOf("multipart/form-data"));
}
