#pragma once

#include <optional>
#include <string_view>

#include <boost/beast/http/message.hpp>

namespace hostlet::http {

// Why a request's header leaves its framing or its authority in doubt, or nothing when it is
// sound. Refused: a transfer coding other than exactly "chunked" (the parser would take the
// body as empty, or as the next request); any transfer coding in an HTTP/1.0 request, whose
// framing is then faulty; an HTTP/1.1 request without "Host" (HTTP/1.0 needs none); more
// than one "Host", or one that is no host and port.
std::optional<std::string_view> header_refusal(const boost::beast::http::request_header<>& header);

}  // namespace hostlet::http
