#include "http/connection_reading.hpp"

#include <boost/beast/http/error.hpp>

namespace hostlet::http {
namespace {

namespace beast = boost::beast;
namespace beast_http = beast::http;

// Parser errors mean the bytes are no HTTP request; a peer that went away is not one.
bool is_malformed(const beast::error_code& error) {
    return error.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
           error != beast_http::error::end_of_stream && error != beast_http::error::partial_message;
}

// Whether the parser has taken the request line; it keeps none of it in the buffer then.
bool has_request_line(const RequestParser& parser) { return !parser.get().target().empty(); }

// Whether the request line alone passes the header limit. The parser takes the request line
// as soon as it has all of it, or else only with the whole header section; until it has
// taken it, the buffer holds the request from its start.
bool request_line_over_the_limit(const RequestParser& parser, const beast::flat_buffer& buffer) {
    return !has_request_line(parser) && !buffered(buffer).contains("\r\n");
}

std::optional<Admission> refused(Refusal refusal) { return std::unexpected(std::move(refusal)); }

}  // namespace

std::optional<Admission> read_failure(const beast::error_code& error, const RequestParser& parser,
                                      const beast::flat_buffer& buffer) {
    if (!is_malformed(error)) return std::nullopt;
    const bool over_the_limit = error == beast_http::error::header_limit || error == beast_http::error::buffer_overflow;
    if (over_the_limit && parser.is_header_done()) {
        return refused({.reason = "chunk-size line or trailer section over the limit"});
    }
    if (over_the_limit && request_line_over_the_limit(parser, buffer)) {
        return refused({.status = Status::uri_too_long, .reason = "request line over the limit"});
    }
    if (over_the_limit) return refused({.reason = "header section over the limit"});
    return refused({.reason = error.message()});
}

bool asks_for_head(const RequestParser& parser, const beast::flat_buffer& buffer) {
    if (has_request_line(parser)) return parser.get().method() == Verb::head;
    return buffered(buffer).starts_with("HEAD ");
}

}  // namespace hostlet::http
