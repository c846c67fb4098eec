#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "http/request_parser.hpp"

namespace {

using hostlet::http::RequestParser;

struct Parsed {
    bool done = false;
    bool trailer_fields = false;
    std::vector<std::string> fields;  // "name: value"
};

// Hands the text to a parser in two pieces, the first of `first_piece` bytes, keeping what the
// parser has not taken yet as a connection's buffer does.
Parsed parse(const std::string& text, std::size_t first_piece) {
    RequestParser parser;
    parser.eager(true);
    std::string buffered;
    boost::beast::error_code error;
    for (const std::string& piece : {text.substr(0, first_piece), text.substr(first_piece)}) {
        if (parser.is_done()) break;
        buffered += piece;
        const std::size_t taken = parser.put(boost::asio::buffer(buffered), error);
        if (error && error != boost::beast::http::error::need_more) break;
        buffered.erase(0, taken);
    }
    Parsed parsed;
    parsed.done = parser.is_done();
    parsed.trailer_fields = parser.has_trailer_fields();
    for (const auto& field : parser.get()) {
        parsed.fields.push_back(std::string(field.name_string()) + ": " + std::string(field.value()));
    }
    return parsed;
}

// Trailer fields are noted and never join the header's fields, whether Beast's own parser would
// add them to the header (before Boost 1.90), keep a few named by "Trailer" (1.90) or drop them.
TEST(RequestParser, NotesTrailerFieldsAndKeepsThemOutOfTheHeader) {
    const std::string chunked = "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n";
    const std::vector<std::string> chunked_fields = {"Host: h", "Transfer-Encoding: chunked"};
    const struct {
        std::string name;
        std::string request;
        bool trailer_fields;
        std::vector<std::string> fields;
    } cases[] = {
        {"no body", "GET /a HTTP/1.1\r\nHost: h\r\nOrigin: http://o\r\n\r\n", false, {"Host: h", "Origin: http://o"}},
        {"a body of known length", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", false,
         {"Host: h", "Content-Length: 5"}},
        {"chunked, no trailer", chunked + "\r\n5\r\nhello\r\n0\r\n\r\n", false, chunked_fields},
        {"chunked, an Origin trailer field", chunked + "\r\n5\r\nhello\r\n0\r\nOrigin: http://o\r\n\r\n", true,
         chunked_fields},
        {"chunked, a trailer field that Trailer names",
         chunked + "Trailer: ETag\r\n\r\n0\r\nETag: \"x\"\r\n\r\n", true,
         {"Host: h", "Transfer-Encoding: chunked", "Trailer: ETag"}},
    };
    for (const auto& c : cases) {
        // Whole, and cut a few bytes before its end: Boost 1.90 takes trailer fields one by one
        // as they come, earlier versions only once the whole trailer section is there.
        for (const std::size_t first_piece : {c.request.size(), c.request.size() - 6}) {
            SCOPED_TRACE(c.name + ", first piece " + std::to_string(first_piece) + " bytes");
            const Parsed parsed = parse(c.request, first_piece);
            EXPECT_TRUE(parsed.done);
            EXPECT_EQ(parsed.trailer_fields, c.trailer_fields);
            EXPECT_EQ(parsed.fields, c.fields);
        }
    }
}

TEST(RequestParser, KeepsTheRequestLine) {
    RequestParser parser;
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(std::string_view("FROB /a?b=1 HTTP/1.0\r\n\r\n")), error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(parser.get().method(), boost::beast::http::verb::unknown);
    EXPECT_EQ(parser.get().method_string(), "FROB");
    EXPECT_EQ(parser.get().target(), "/a?b=1");
    EXPECT_EQ(parser.get().version(), 10);
}

}  // namespace
