// The TLS half of a connection, built with HOSTLET_TLS: the handshake, then the one request path
// over a TLS stream.
#include <boost/asio/ssl/stream.hpp>

#include "http/connection_steps.hpp"

namespace hostlet::http {

LoopTask<void> Connection::serve_tls(boost::beast::flat_buffer& buffer) {
    // Without a certificate the server speaks plain HTTP only.
    if (!server_->tls) co_return;
    TlsStream stream(socket_, *server_->tls);
    const auto [error, used] =
        co_await stream.async_handshake(boost::asio::ssl::stream_base::server, buffer.data(), on_loop);
    if (error) {
        log_failed_handshake(error.message());
        co_return;
    }
    buffer.consume(used);
    co_await serve_on(stream, buffer);
}

}  // namespace hostlet::http
