#pragma once

// The protocol steps of a connection, templates over its stream: connection.cpp instantiates them
// for the TCP socket and connection_tls.cpp for a TLS stream over it. Only the connection's own
// files include this header.

#include <chrono>
#include <cstddef>
#include <expected>
#include <limits>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/connection.hpp"
#include "http/framing.hpp"
#include "http/refusal_log.hpp"
#include "http/server_context.hpp"
#include "http/wire.hpp"
#include "http/worker.hpp"

// Declared only, so that OpenSSL's headers reach only the files that speak TLS.
namespace boost::asio::ssl {
template <typename Stream>
class stream;
}

namespace hostlet::http {

// A TLS connection's stream, over the connection's own TCP socket.
using TlsStream = boost::asio::ssl::stream<Socket&>;

namespace connection_steps {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;

// How long, and how many bytes, a connection the server ends goes on reading what its client
// still sends: enough for a client on this machine to finish sending a request, or the
// requests it pipelined, and read the answer.
inline constexpr auto linger_time = std::chrono::seconds(1);
inline constexpr std::size_t linger_bytes = 1024 * 1024;

// Parser errors mean the bytes are no HTTP request; a peer that went away is not one.
inline bool is_malformed(const beast::error_code& error) {
    return error.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
           error != beast_http::error::end_of_stream && error != beast_http::error::partial_message;
}

// Whether the parser has taken the request line; it keeps none of it in the buffer then.
inline bool has_request_line(const RequestParser& parser) { return !parser.get().target().empty(); }

// What the buffer holds of the request being read.
inline std::string_view buffered(const beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Whether the request line alone passes the header limit. The parser takes the request line
// as soon as it has all of it, or else only with the whole header section; until it has
// taken it, the buffer holds the request from its start.
inline bool request_line_over_the_limit(const RequestParser& parser, const beast::flat_buffer& buffer) {
    return !has_request_line(parser) && !buffered(buffer).contains("\r\n");
}

// A read that failed: the connection ended (false), or the bytes are no request. A request
// line that alone passes the header limit is a target longer than the server takes.
inline std::expected<bool, Refusal> read_failure(const beast::error_code& error, const RequestParser& parser,
                                          const beast::flat_buffer& buffer) {
    if (!is_malformed(error)) return false;
    const bool over_the_limit = error == beast_http::error::header_limit || error == beast_http::error::buffer_overflow;
    if (over_the_limit && parser.is_header_done()) {
        return std::unexpected(Refusal{.reason = "chunk-size line or trailer section over the limit"});
    }
    if (over_the_limit && request_line_over_the_limit(parser, buffer)) {
        return std::unexpected(Refusal{.status = Status::uri_too_long, .reason = "request line over the limit"});
    }
    if (over_the_limit) return std::unexpected(Refusal{.reason = "header section over the limit"});
    return std::unexpected(Refusal{.reason = error.message()});
}

// Whether a refused request asked for the head of the answer only. Until the parser has
// taken the request line, its method is the first word in the buffer.
inline bool asks_for_head(const RequestParser& parser, const beast::flat_buffer& buffer) {
    if (has_request_line(parser)) return parser.get().method() == Verb::head;
    return buffered(buffer).starts_with("HEAD ");
}

}  // namespace connection_steps

template <class Stream>
LoopTask<void> Connection::serve_on(Stream& stream, boost::beast::flat_buffer& buffer) {
    const Settings& settings = server_->settings;
    for (;;) {
        RequestParser parser;
        parser.header_limit(settings.header_limit);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // The whole request, body included, must arrive within one deadline: for the first one,
        // the deadline that the connection's first bytes (and a handshake) already run under.
        idle_ = true;
        if (deadline_.at() == Clock::time_point::max()) expect_progress();
        const auto read = co_await read_request(stream, buffer, parser);
        idle_ = false;
        deadline_.clear();
        if (!read) {
            co_await refuse(stream, read.error(), connection_steps::asks_for_head(parser, buffer));
            break;
        }
        if (!*read) break;

        const auto& message = parser.get();
        const auto admitted = admit(parser, server_->router.state(), server_->shutdown);
        if (!admitted) {
            co_await refuse(stream, admitted.error(), message.method() == Verb::head);
            break;
        }
        auto answered = co_await answer(*admitted);
        if (!answered) break;  // its client has gone
        Response& response = *answered;
        // An answer may end the connection of its own accord (one to a job that failed).
        const bool keep_alive =
            response.keep_alive() && message.keep_alive() && !server_->draining.load(std::memory_order_relaxed);
        response.keep_alive(keep_alive);
        if (!co_await write(stream, response, message.method() == Verb::head)) break;
        if (!keep_alive) {
            co_await linger(stream);
            break;
        }
    }
}

template <class Stream>
LoopTask<std::expected<bool, Refusal>> Connection::read_request(Stream& stream, boost::beast::flat_buffer& buffer,
                                                                RequestParser& parser) {
    auto [error, bytes] = co_await boost::beast::http::async_read_header(stream, buffer, parser, on_loop);
    if (error) co_return connection_steps::read_failure(error, parser, buffer);
    // Before any body: a header whose framing is in doubt leaves no way to read one.
    if (const auto refused = header_refusal(parser.get())) {
        co_return std::unexpected(Refusal{.reason = std::string(*refused)});
    }
    if (parser.is_done()) co_return true;
    std::tie(error, bytes) = co_await boost::beast::http::async_read(stream, buffer, parser, on_loop);
    if (error) co_return connection_steps::read_failure(error, parser, buffer);
    co_return true;
}

template <class Stream>
LoopTask<void> Connection::refuse(Stream& stream, const Refusal& refusal, bool head_request) {
    log_bad_request(refusal.reason);
    Response response = server_->router.unparsable(refusal.status, server_->shutdown);
    response.keep_alive(false);
    if (co_await write(stream, response, head_request)) co_await linger(stream);
}

template <class Stream>
LoopTask<void> Connection::linger(Stream& stream) {
    idle_ = true;  // a shutdown's grace period need not wait for it
    deadline_.set(Clock::now() + connection_steps::linger_time);
    worker_.watch(deadline_.at());
    if constexpr (std::is_same_v<Stream, TlsStream>) {
        // close_notify, then the client's own, or the deadline: either way the TCP side ends next.
        co_await stream.async_shutdown(on_loop);
    }
    co_await drop_until_client_ends();
    deadline_.clear();
}

template <class Stream>
LoopTask<bool> Connection::write(Stream& stream, Response& response, bool header_only) {
    out_.clear();
    append_wire_form(out_, response, header_only);
    std::size_t written = 0;
    if constexpr (std::is_same_v<Stream, Socket>) {
        // An answer nearly always fits the socket's send buffer: written at once, it needs no
        // trip through the loop. What the socket does not take waits for the client to read.
        // Never over TLS: a record that OpenSSL made and the socket refused would be lost.
        boost::beast::error_code error;
        written = socket_.write_some(boost::asio::buffer(out_), error);
        if (!error && written == out_.size()) co_return true;
        if (error && error != boost::asio::error::would_block) co_return false;
    }
    expect_progress();
    const auto [error, bytes] = co_await boost::asio::async_write(stream, boost::asio::buffer(out_) + written, on_loop);
    deadline_.clear();
    co_return !error;
}

}  // namespace hostlet::http
