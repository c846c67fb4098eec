// Raw bytes as a connection's first bytes: sniffed as a connection sniffs them, then through the
// TLS server's handshake when they start one, else through the HTTP parser and the agent's whole
// dispatch: routes, origin policy, query reading, services and the error answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/write.hpp>

#include "app_config.hpp"
#include "build_choices.hpp"
#include "desktop/login_items/login_item_calls.hpp"
#include "desktop/login_items/login_item_manager.hpp"
#include "desktop/url_opener.hpp"
#include "http/framing.hpp"
#include "http/request_parser.hpp"
#include "http/sniff.hpp"
#include "http/tls_context.hpp"
#include "http/router.hpp"
#include "runtime/runtime.hpp"
#include "server/server.hpp"
#include "shell/app.hpp"
#include "tls/certificate.hpp"

namespace {

using namespace hostlet;

std::size_t field_count(const boost::beast::http::fields& fields) {
    return static_cast<std::size_t>(std::distance(fields.begin(), fields.end()));
}

// A router assembled as the agent's, over a scratch app location with a desktop state.
struct Fixture {
    http::Router router{"hostlet"};
    http::TlsContext tls;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hostlet-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const std::filesystem::path location = pattern;
        std::ofstream(location / "desktop.json")
            << R"({"appOrigin":"http://o","authedUserIDs":["u"],"executablePath":"/bin/sh","protocol":"morvex"})";
        // Login items and URLs go to programs that do nothing.
        ::setenv("PATH", "/nonexistent", 1);

        BuildChoices choices = build_choices();
        shell::Builder builder;
        builder.plugin(std::make_unique<desktop::AutostartPlugin>(std::move(choices.login_items)));
        // As the agent's setup: the login-item calls that the endpoints share.
        builder.setup([&choices](shell::App& app) -> std::expected<void, std::string> {
            app.manage(desktop::LoginItemCalls(app.handle().state<desktop::LoginItemManager>(),
                                               runtime::Runtime::shared().run_waiting()));
            app.manage(desktop::UrlOpener(choices.url_opener));
            return {};
        });
        auto app = builder.build(embedded_app_config(choices.identity));
        if (!app) std::abort();
        const auto pair = tls::make_certificate("MorvexHostlet", std::time(nullptr));
        if (!pair) std::abort();
        tls = *http::make_tls_context(pair->certificate, pair->key);
        server::server::assemble(router,
                                 ServerState(app->handle(), Config{}, location, std::move(choices.default_app_origin)));
    }
};

}  // namespace

// The server's side of a handshake that starts with `bytes`, as far as they take it.
void handshake(const http::TlsContext& tls, const std::uint8_t* bytes, std::size_t size) {
    SSL* ssl = SSL_new(tls->native_handle());
    BIO* incoming = BIO_new(BIO_s_mem());
    BIO* outgoing = BIO_new(BIO_s_mem());
    BIO_write(incoming, bytes, static_cast<int>(size));
    SSL_set_bio(ssl, incoming, outgoing);
    SSL_set_accept_state(ssl);
    SSL_do_handshake(ssl);
    SSL_free(ssl);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* const fixture = new Fixture;
    const std::string_view first_bytes(static_cast<const char*>(static_cast<const void*>(data)), size);
    if (http::sniff_transport(first_bytes) == http::Transport::tls) {
        // A ClientHello that claims more than the connection takes is closed before any handshake.
        if (http::client_hello_progress(first_bytes).progress != http::HelloProgress::too_large) {
            handshake(fixture->tls, data, size);
        }
        return 0;
    }
    // As a connection reads: the header, then the body, with trailer fields refused.
    http::RequestParser parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    boost::beast::error_code error;
    const auto* bytes = static_cast<const char*>(static_cast<const void*>(data));
    const std::size_t header_size = parser.put(boost::asio::const_buffer(bytes, size), error);
    std::size_t header_fields = 0;
    if (!error && parser.is_header_done()) header_fields = field_count(parser.get());
    // A parser that is done takes no more bytes: it would refuse them as a stale parser.
    if (!error && parser.is_header_done() && !parser.is_done()) {
        parser.eager(true);
        parser.put(boost::asio::const_buffer(bytes + header_size, size - header_size), error);
    }
    if (!error && !parser.is_done()) parser.put_eof(error);
    // Trailer fields are noted, never added to the header that routes and guards read.
    if (parser.is_header_done() && field_count(parser.get()) != header_fields) std::abort();

    // As a connection admits what it read, and answers it on the spot.
    std::ostringstream answer;
    if (error || !parser.is_header_done()) {
        answer << fixture->router.unparsable(http::Status::bad_request, {});
    } else if (const auto request = http::admit(parser, fixture->router.state(), {})) {
        answer << fixture->router.dispatch(*request);
    } else {
        answer << fixture->router.unparsable(request.error().status, {});
    }
    return 0;
}
