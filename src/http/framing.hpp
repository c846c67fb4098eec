#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>

#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/shutdown.hpp"
#include "util/type_map.hpp"

namespace hostlet::http {

// Why bytes read are refused, and the status of the answer.
struct Refusal {
    Status status = Status::bad_request;
    std::string reason;
};

// Why a request's header leaves its framing or its authority in doubt, or nothing when it is
// sound. Refused: a transfer coding other than exactly "chunked" (the parser would take the
// body as empty, or as the next request); any transfer coding in an HTTP/1.0 request, whose
// framing is then faulty; an HTTP/1.1 request without "Host" (HTTP/1.0 needs none); more
// than one "Host", or one that is no host and port.
std::optional<std::string_view> header_refusal(const boost::beast::http::request_header<>& header);

// A request that `parser` has read whole, its header found sound by `header_refusal` before its
// body was read, as handlers see it; or why it is refused: it came with trailer fields (no
// browser sends them), or its target is none that the server takes. The request refers to the
// parser's message, the server's state and its shutdown handle, which must outlive it.
std::expected<Request, Refusal> admit(const RequestParser& parser, const util::TypeMap& state,
                                      const ShutdownHandle& shutdown);

}  // namespace hostlet::http
