// A build without TLS (HOSTLET_TLS off): a connection whose first bytes start a TLS handshake is
// read as plain HTTP, so its ClientHello is answered as any other bytes that are no request.
#include "http/connection_steps.hpp"

namespace hostlet::http {

LoopTask<void> Connection::serve_tls(boost::beast::flat_buffer& buffer) { co_await serve_on(socket_, buffer); }

}  // namespace hostlet::http
