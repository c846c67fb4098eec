#pragma once

// How a connection reads: its first bytes, then each request, admitted or refused. Templates over
// the stream, so that the connection reads its TCP socket or a TLS stream over it, and the request
// fuzzer an in-memory stream, through the same steps and with the same limits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include "http/executor.hpp"
#include "http/framing.hpp"
#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/server_context.hpp"
#include "http/settings.hpp"
#include "http/sniff.hpp"

namespace hostlet::http {

// A request read whole and admitted, or why the bytes read are refused, with the status of the
// answer.
using Admission = std::expected<Request, Refusal>;

// The buffer that a connection reads into. Bounded, so that what must be read whole before it is
// parsed (the header section, a chunk-size line with its extensions, the trailer section) can
// never hold more than the header limit; a body passes through it in pieces.
inline boost::beast::flat_buffer read_buffer(const Settings& settings) {
    return boost::beast::flat_buffer(settings.header_limit);
}

// What the buffer holds of what the connection has read and not yet used.
inline std::string_view buffered(const boost::beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// A read that failed: the connection ended (nothing), or the bytes are no request. A request
// line that alone passes the header limit is a target longer than the server takes (414).
std::optional<Admission> read_failure(const boost::beast::error_code& error, const RequestParser& parser,
                                      const boost::beast::flat_buffer& buffer);

// Whether a request, refused or not, asked for the head of the answer only. Until the parser
// has taken the request line, its method is the first word in the buffer.
bool asks_for_head(const RequestParser& parser, const boost::beast::flat_buffer& buffer);

// Reads what comes next into `buffer`, a little at a time: false when the connection ended, or
// the buffer is full.
template <class Stream>
LoopTask<bool> read_more(Stream& stream, boost::beast::flat_buffer& buffer) {
    // Small reads: a connection that has sent little holds little.
    const std::size_t room = std::min<std::size_t>(512, buffer.max_size() - buffer.size());
    if (room == 0) co_return false;
    const auto [error, bytes] = co_await stream.async_read_some(buffer.prepare(room), on_loop);
    if (error) co_return false;
    buffer.commit(bytes);
    co_return true;
}

// Reads until the first bytes tell the transport; none when the connection ended first. What
// was read stays in the buffer, for the request parser or the handshake.
template <class Stream>
LoopTask<std::optional<Transport>> read_transport(Stream& stream, boost::beast::flat_buffer& buffer) {
    for (;;) {
        if (const auto transport = sniff_transport(buffered(buffer))) co_return transport;
        if (!co_await read_more(stream, buffer)) co_return std::nullopt;
    }
}

// Reads the next request into `parser`, from what `buffer` holds and then from `stream`, and
// admits it; nothing when the connection ended first. The header is judged before any body is
// read; a body is read and dropped. The request refers to the parser's message and to the
// server's state, which must outlive it.
template <class Stream>
LoopTask<std::optional<Admission>> read_request(Stream& stream, boost::beast::flat_buffer& buffer,
                                                RequestParser& parser, const ServerContext& server) {
    parser.header_limit(server.settings.header_limit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    auto [error, bytes] = co_await boost::beast::http::async_read_header(stream, buffer, parser, on_loop);
    if (error) co_return read_failure(error, parser, buffer);
    // Before any body: a header whose framing is in doubt leaves no way to read one.
    if (const auto refused = header_refusal(parser.get())) {
        co_return std::unexpected(Refusal{.reason = std::string(*refused)});
    }
    if (!parser.is_done()) {
        std::tie(error, bytes) = co_await boost::beast::http::async_read(stream, buffer, parser, on_loop);
        if (error) co_return read_failure(error, parser, buffer);
    }
    co_return admit(parser, server.router.state(), server.shutdown);
}

}  // namespace hostlet::http
