#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

// Kept out of this header, so that OpenSSL's headers reach only the files that speak TLS.
namespace boost::asio::ssl {
class context;
}

namespace hostlet::http {

// The settings that TLS connections share: a certificate and its key.
using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// A server's TLS settings for a certificate and key in PEM: TLS 1.2 and 1.3 only, no
// renegotiation, no compression, and ALPN's "http/1.1" chosen when the client offers it (never
// "h2", which the server does not speak; a client that offers only that gets no ALPN answer). Or
// why they cannot serve (a key that does not match the certificate, say).
std::expected<TlsContext, std::string> make_tls_context(std::string_view certificate_pem, std::string_view key_pem);

}  // namespace hostlet::http
