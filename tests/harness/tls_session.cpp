#include "tls_session.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

namespace hostlet::e2e {

struct TlsSession::State {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* incoming = nullptr;  // owned by ssl
    BIO* outgoing = nullptr;  // owned by ssl
    bool close_notify = false;

    ~State() {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::array<char, 256> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    throw std::runtime_error(what + ": " + reason.data());
}

std::string alpn_list(const std::vector<std::string>& protocols) {
    std::string list;
    for (const auto& protocol : protocols) list.append(1, static_cast<char>(protocol.size())).append(protocol);
    return list;
}

}  // namespace

TlsSession::TlsSession(std::vector<std::string> alpn) : state_(std::make_unique<State>()) {
    state_->context = SSL_CTX_new(TLS_client_method());
    if (state_->context == nullptr) fail("SSL_CTX_new");
    state_->ssl = SSL_new(state_->context);
    state_->incoming = BIO_new(BIO_s_mem());
    state_->outgoing = BIO_new(BIO_s_mem());
    if (state_->ssl == nullptr || state_->incoming == nullptr || state_->outgoing == nullptr) fail("SSL_new");
    SSL_set_bio(state_->ssl, state_->incoming, state_->outgoing);
    SSL_set_connect_state(state_->ssl);
    SSL_set_tlsext_host_name(state_->ssl, "localhost");
    if (!alpn.empty()) {
        const std::string list = alpn_list(alpn);
        SSL_set_alpn_protos(state_->ssl, reinterpret_cast<const unsigned char*>(list.data()),
                            static_cast<unsigned int>(list.size()));
    }
}

TlsSession::~TlsSession() = default;

bool TlsSession::handshake() {
    const int result = SSL_do_handshake(state_->ssl);
    if (result == 1) return true;
    if (SSL_get_error(state_->ssl, result) == SSL_ERROR_WANT_READ) return false;
    fail("TLS handshake");
}

std::string TlsSession::take_outgoing() {
    std::string bytes;
    std::array<char, 4096> chunk{};
    for (int got; (got = BIO_read(state_->outgoing, chunk.data(), static_cast<int>(chunk.size()))) > 0;) {
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

void TlsSession::give_incoming(std::string_view bytes) {
    if (!bytes.empty()) BIO_write(state_->incoming, bytes.data(), static_cast<int>(bytes.size()));
}

void TlsSession::write(std::string_view plaintext) {
    if (plaintext.empty()) return;
    if (SSL_write(state_->ssl, plaintext.data(), static_cast<int>(plaintext.size())) <= 0) fail("SSL_write");
}

TlsSession::Read TlsSession::read(std::string& into) {
    std::array<char, 4096> chunk{};
    bool any = false;
    for (;;) {
        const int got = SSL_read(state_->ssl, chunk.data(), static_cast<int>(chunk.size()));
        if (got > 0) {
            into.append(chunk.data(), static_cast<std::size_t>(got));
            any = true;
            continue;
        }
        const int error = SSL_get_error(state_->ssl, got);
        if (error == SSL_ERROR_ZERO_RETURN) state_->close_notify = true;
        if (any) return Read::data;
        if (error == SSL_ERROR_WANT_READ) return Read::need_more;
        return Read::closed;
    }
}

bool TlsSession::received_close_notify() const { return state_->close_notify; }

std::string TlsSession::alpn() const {
    const unsigned char* chosen = nullptr;
    unsigned int size = 0;
    SSL_get0_alpn_selected(state_->ssl, &chosen, &size);
    return chosen == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(chosen), size);
}

std::string TlsSession::peer_fingerprint() const {
    X509* certificate = SSL_get1_peer_certificate(state_->ssl);
    if (certificate == nullptr) return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    X509_digest(certificate, EVP_sha256(), digest.data(), &size);
    X509_free(certificate);
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        std::array<char, 4> hex{};
        std::snprintf(hex.data(), hex.size(), i == 0 ? "%02X" : ":%02X", digest[i]);
        text += hex.data();
    }
    return text;
}

std::string TlsSession::protocol_version() const { return SSL_get_version(state_->ssl); }

std::string in_records_of(std::string_view records, std::size_t size) {
    constexpr std::size_t header_size = 5;
    std::string cut;
    while (records.size() >= header_size) {
        const auto length = static_cast<std::size_t>((static_cast<unsigned char>(records[3]) << 8) |
                                                     static_cast<unsigned char>(records[4]));
        const std::string_view header = records.substr(0, 3);
        const std::string_view content = records.substr(header_size, length);
        for (std::size_t at = 0; at < content.size(); at += size) {
            const std::string_view piece = content.substr(at, size);
            cut.append(header);
            cut.push_back(static_cast<char>(piece.size() >> 8));
            cut.push_back(static_cast<char>(piece.size() & 0xff));
            cut.append(piece);
        }
        records.remove_prefix(std::min(records.size(), header_size + length));
    }
    return cut;
}

}  // namespace hostlet::e2e
