// The TLS half of a connection, built with HOSTLET_TLS: the ClientHello, the handshake, then the
// one request path over a TLS stream.
#include <string>

#include <boost/asio/ssl/stream.hpp>

#include "http/connection_steps.hpp"

namespace hostlet::http {
namespace {

// Room for the largest ClientHello and the headers of the records it comes in. A message cut
// into records so small that it does not fit is handed on as far as it came; the TLS library
// reads the rest into buffers no larger than the message claims.
constexpr std::size_t hello_room = max_client_hello + 1024;

}  // namespace

LoopTask<void> connection_steps::say_end(TlsStream& stream) {
    // close_notify, then the client's own, or the deadline: either way the TCP side ends next.
    co_await stream.async_shutdown(on_loop);
}

LoopTask<bool> Connection::read_client_hello(boost::beast::flat_buffer& buffer) {
    buffer.max_size(hello_room);
    for (;;) {
        const Hello hello = client_hello_progress(buffered(buffer));
        if (hello.progress == HelloProgress::too_large) {
            log_failed_handshake("the ClientHello claims " + std::to_string(hello.claimed) + " bytes, more than " +
                                 std::to_string(max_client_hello));
            co_return false;
        }
        if (hello.progress != HelloProgress::partial || buffer.size() == buffer.max_size()) co_return true;
        if (!co_await read_more(socket_, buffer)) co_return false;
    }
}

LoopTask<void> Connection::serve_tls(boost::beast::flat_buffer& buffer) {
    // Without a certificate the server speaks plain HTTP only.
    if (!server_->tls) co_return;
    // The stream, with the TLS library's buffers, is made only once the whole ClientHello has
    // come: until then a connection holds only the bytes it sent.
    if (!co_await read_client_hello(buffer)) co_return;
    TlsStream stream(socket_, *server_->tls);
    const auto [error, used] =
        co_await stream.async_handshake(boost::asio::ssl::stream_base::server, buffer.data(), on_loop);
    if (error) {
        log_failed_handshake(error.message());
        co_return;
    }
    buffer.consume(used);
    buffer.max_size(server_->settings.header_limit);
    if (buffer.capacity() > server_->settings.header_limit) buffer.shrink_to_fit();
    co_await serve_on(stream, buffer);
}

}  // namespace hostlet::http
