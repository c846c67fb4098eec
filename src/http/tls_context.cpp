#include "http/tls_context.hpp"

#include <openssl/ssl.h>

#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>

namespace hostlet::http {
namespace {

namespace ssl = boost::asio::ssl;

// Chooses "http/1.1" from the client's list of protocols (each a length byte, then the name).
int choose_http_1_1(SSL*, const unsigned char** chosen, unsigned char* chosen_size, const unsigned char* offered,
                    unsigned int offered_size, void*) {
    constexpr std::string_view http_1_1 = "http/1.1";
    for (unsigned int at = 0; at < offered_size;) {
        const unsigned int size = offered[at];
        const unsigned char* name = offered + at + 1;
        if (at + 1 + size > offered_size) break;
        if (std::string_view(reinterpret_cast<const char*>(name), size) == http_1_1) {
            *chosen = name;
            *chosen_size = static_cast<unsigned char>(size);
            return SSL_TLSEXT_ERR_OK;
        }
        at += 1 + size;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

// A key that needs a pass phrase is not one the server can use: asked for one, it has none.
// Without this, the TLS library would prompt on the terminal and wait.
int refuse_pass_phrase(char*, int, int, void*) { return -1; }

}  // namespace

std::expected<TlsContext, std::string> make_tls_context(std::string_view certificate_pem, std::string_view key_pem) {
    try {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
        context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression);
        SSL_CTX* native = context->native_handle();
        if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) return std::unexpected("cannot require TLS 1.2");
        SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
        SSL_CTX_set_alpn_select_cb(native, &choose_http_1_1, nullptr);
        // An idle connection gives its record buffers back, and takes them again when it reads.
        SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
        SSL_CTX_set_default_passwd_cb(native, &refuse_pass_phrase);
        context->use_certificate_chain(boost::asio::buffer(certificate_pem.data(), certificate_pem.size()));
        context->use_private_key(boost::asio::buffer(key_pem.data(), key_pem.size()), ssl::context::pem);
        if (SSL_CTX_check_private_key(native) != 1) return std::unexpected("the key does not match the certificate");
        return context;
    } catch (const boost::system::system_error& error) {
        return std::unexpected(error.what());
    }
}

}  // namespace hostlet::http
