#pragma once

// The protocol steps of a connection, templates over its stream: connection.cpp instantiates them
// for the TCP socket and connection_tls.cpp for a TLS stream over it. Where the two differ, each
// stream has an overload of its own. Only the connection's own files include this header.

#include <chrono>
#include <cstddef>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/connection.hpp"
#include "http/connection_reading.hpp"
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

// How long, and how many bytes, a connection the server ends goes on reading what its client
// still sends: enough for a client on this machine to finish sending a request, or the
// requests it pipelined, and read the answer.
inline constexpr auto linger_time = std::chrono::seconds(1);
inline constexpr std::size_t linger_bytes = 1024 * 1024;

// Writes what the socket takes at once: an answer nearly always fits its send buffer, and
// written at once it needs no trip through the loop. What it does not take waits for the client
// to read. Sets `error` only when the connection failed.
inline std::size_t write_at_once(Socket& socket, std::string_view bytes, beast::error_code& error) {
    const std::size_t written = socket.write_some(asio::buffer(bytes), error);
    if (error == asio::error::would_block) error = {};
    return written;
}

// Never over TLS: a record that OpenSSL made and the socket refused would be lost.
inline std::size_t write_at_once(TlsStream&, std::string_view, beast::error_code&) { return 0; }

// Says that the connection ends, where the protocol has a way to: plain HTTP has none.
inline LoopTask<void> say_end(Socket&) { co_return; }

// close_notify, then the client's own, or the deadline (connection_tls.cpp).
LoopTask<void> say_end(TlsStream& stream);

}  // namespace connection_steps

template <class Stream>
LoopTask<void> Connection::serve_on(Stream& stream, boost::beast::flat_buffer& buffer) {
    for (;;) {
        RequestParser parser;
        // The whole request, body included, must arrive within one deadline: for the first one,
        // the deadline that the connection's first bytes (and a handshake) already run under.
        idle_ = true;
        if (deadline_.at() == Clock::time_point::max()) expect_progress();
        const auto read = co_await read_request(stream, buffer, parser, *server_);
        idle_ = false;
        deadline_.clear();
        if (!read) break;  // the connection ended
        const bool head_request = asks_for_head(parser, buffer);
        if (!*read) {
            co_await refuse(stream, read->error(), head_request);
            break;
        }
        auto answered = co_await answer(**read);
        if (!answered) break;  // its client has gone
        Response& response = *answered;
        // An answer may end the connection of its own accord (one to a job that failed).
        const bool keep_alive =
            response.keep_alive() && parser.get().keep_alive() && !server_->draining.load(std::memory_order_relaxed);
        response.keep_alive(keep_alive);
        if (!co_await write(stream, response, head_request)) break;
        if (!keep_alive) {
            co_await linger(stream);
            break;
        }
    }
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
    co_await connection_steps::say_end(stream);
    co_await drop_until_client_ends();
    deadline_.clear();
}

template <class Stream>
LoopTask<bool> Connection::write(Stream& stream, Response& response, bool header_only) {
    out_.clear();
    append_wire_form(out_, response, header_only);
    boost::beast::error_code failed;
    const std::size_t written = connection_steps::write_at_once(stream, out_, failed);
    if (failed) co_return false;
    if (written == out_.size()) co_return true;
    expect_progress();
    const auto [error, bytes] = co_await boost::asio::async_write(stream, boost::asio::buffer(out_) + written, on_loop);
    deadline_.clear();
    co_return !error;
}

}  // namespace hostlet::http
