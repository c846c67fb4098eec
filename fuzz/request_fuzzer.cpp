// Raw bytes as what a client sends on a connection, then ends its side: sniffed as a connection
// sniffs them, then through the TLS server's handshake when they start one, else read as a
// connection reads them (connection_reading.hpp, over an in-memory stream), request after request
// while the answers keep the connection, through the agent's whole answering path: routes, origin
// policy, query reading, services and the error answers, each answer in its wire form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "app_config.hpp"
#include "build_choices.hpp"
#include "desktop/login_items/login_item_calls.hpp"
#include "desktop/login_items/login_item_manager.hpp"
#include "desktop/url_opener.hpp"
#include "http/connection_reading.hpp"
#include "http/server_context.hpp"
#include "http/sniff.hpp"
#include "http/tls_context.hpp"
#include "http/wire.hpp"
#include "runtime/runtime.hpp"
#include "server/server.hpp"
#include "shell/app.hpp"
#include "tls/certificate.hpp"

namespace {

using namespace hostlet;

using ClientStream = boost::beast::test::stream;

// A server's shared parts, with the agent's settings and its router assembled as the agent's, over
// a scratch app location with a desktop state.
struct Fixture {
    http::ServerContext server{http::Settings::release_defaults(), nullptr};
    http::TlsContext tls;
    boost::asio::io_context loop;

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
        server::server::assemble(server.router,
                                 ServerState(app->handle(), Config{}, location, std::move(choices.default_app_origin)));
    }
};

// An answer as the connection writes it.
void write(const http::Response& response, bool head_only) {
    std::string out;
    http::append_wire_form(out, response, head_only);
    if (!out.starts_with("HTTP/1.1 ")) std::abort();
}

// The answer on the calling thread, in the connection's steps: a route that runs on the waiting
// pool is finished at once, as its job would be there.
http::Response answer(const http::Router& router, const http::Request& request) {
    auto step = router.answer_or_defer(request);
    if (auto* deferred = std::get_if<http::Deferred>(&step)) return router.finish(*deferred, request);
    return std::move(std::get<http::Response>(step));
}

// Requests read in turn until the client ends, one is refused, or an answer ends the connection.
http::LoopTask<void> serve_plain(const http::ServerContext& server, ClientStream& stream,
                                 boost::beast::flat_buffer& buffer) {
    for (;;) {
        http::RequestParser parser;
        const auto read = co_await http::read_request(stream, buffer, parser, server);
        if (!read) co_return;
        const bool head_request = http::asks_for_head(parser, buffer);
        if (!*read) {
            const http::Status status = read->error().status;
            if (status != http::Status::bad_request && status != http::Status::uri_too_long) std::abort();
            write(server.router.unparsable(status, server.shutdown), head_request);
            co_return;
        }
        const http::Response response = answer(server.router, **read);
        write(response, head_request);
        if (!response.keep_alive() || !parser.get().keep_alive()) co_return;
    }
}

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

// A connection's first bytes tell its transport; a ClientHello that claims more than the
// connection takes is closed before any handshake.
http::LoopTask<void> serve(const Fixture& fixture, ClientStream& stream, std::string_view bytes) {
    auto buffer = http::read_buffer(fixture.server.settings);
    const auto transport = co_await http::read_transport(stream, buffer);
    if (transport == http::Transport::plain) co_await serve_plain(fixture.server, stream, buffer);
    if (transport == http::Transport::tls && http::client_hello_progress(bytes).progress != http::HelloProgress::too_large) {
        handshake(fixture.tls, static_cast<const std::uint8_t*>(static_cast<const void*>(bytes.data())), bytes.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* const fixture = new Fixture;
    const std::string_view bytes(static_cast<const char*>(static_cast<const void*>(data)), size);
    ClientStream stream(fixture->loop, bytes);
    stream.close_remote();
    boost::asio::co_spawn(fixture->loop.get_executor(), serve(*fixture, stream, bytes),
                          [](const std::exception_ptr& failure) {
                              if (failure) std::rethrow_exception(failure);
                          });
    fixture->loop.restart();
    fixture->loop.run();
    return 0;
}
