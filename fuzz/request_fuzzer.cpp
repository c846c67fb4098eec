// Raw bytes through the HTTP parser and the agent's whole dispatch: routes, origin policy,
// query reading, services and the error answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <boost/beast/http/write.hpp>

#include "app_config.hpp"
#include "build_choices.hpp"
#include "desktop/login_items/login_item_calls.hpp"
#include "desktop/login_items/login_item_manager.hpp"
#include "http/request_parser.hpp"
#include "http/router.hpp"
#include "server/server.hpp"
#include "shell/app.hpp"

namespace {

using namespace hostlet;

std::size_t field_count(const boost::beast::http::fields& fields) {
    return static_cast<std::size_t>(std::distance(fields.begin(), fields.end()));
}

// A router assembled as the agent's, over a scratch app location with a desktop state.
struct Fixture {
    http::Router router{"hostlet"};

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
        builder.setup([](shell::App& app) -> std::expected<void, std::string> {
            app.manage(desktop::LoginItemCalls(app.handle().state<desktop::LoginItemManager>()));
            return {};
        });
        auto app = builder.build(embedded_app_config(choices.identity, std::move(choices.url_opener)));
        if (!app) std::abort();
        server::server::assemble(router,
                                 ServerState(app->handle(), Config{}, location, std::move(choices.default_app_origin)));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* const fixture = new Fixture;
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

    std::ostringstream answer;
    if (error || !parser.is_header_done() || parser.has_trailer_fields()) {
        answer << fixture->router.unparsable(http::Status::bad_request, {});
    } else if (auto response = fixture->router.respond(parser.get(), {})) {
        answer << *response;
    } else {
        answer << fixture->router.unparsable(http::Status::bad_request, {});
    }
    return 0;
}
