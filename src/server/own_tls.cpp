#include "server/own_tls.hpp"

#include <ctime>

#include "http/tls_context.hpp"
#include "logging/logger.hpp"
#include "tls/certificate_files.hpp"

namespace hostlet::server::server {
namespace {

// The TLS settings with the agent's own certificate, or none: plain HTTP only.
http::TlsContext load_tls(const tls::CertificateFiles& files, const std::string& name) {
    const auto pair = tls::load_or_make_certificate(files, name, std::time(nullptr));
    if (!pair) return nullptr;
    auto context = http::make_tls_context(pair->certificate, pair->key);
    if (!context) {
        logging::error(logging::app_target, "cannot serve TLS, plain HTTP only: ", context.error());
        return nullptr;
    }
    return *context;
}

}  // namespace

void serve_own_tls(http::Server& server, const std::string& app_location, const std::string& name) {
    const auto certificate_files = tls::CertificateFiles::in(app_location, name);
    server.serve_tls([certificate_files, name] { return load_tls(certificate_files, name); });
}

}  // namespace hostlet::server::server
