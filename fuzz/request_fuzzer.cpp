// Raw bytes through the HTTP parser and the agent's whole dispatch: routes, origin policy,
// query reading, services and the error answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "app_config.hpp"
#include "desktop/login_item_manager.hpp"
#include "http/discard_body.hpp"
#include "http/router.hpp"
#include "server/server.hpp"
#include "shell/app.hpp"

namespace {

namespace beast_http = boost::beast::http;
using namespace hostlet;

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

        shell::Builder builder;
        builder.plugin(std::make_unique<desktop::AutostartPlugin>());
        auto app = builder.build(embedded_app_config());
        if (!app) std::abort();
        server::server::assemble(router, ServerState(app->handle(), Config{}, location));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* const fixture = new Fixture;
    beast_http::request_parser<http::DiscardBody> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(true);
    boost::beast::error_code error;
    parser.put(boost::asio::const_buffer(data, size), error);
    if (!error && !parser.is_done()) parser.put_eof(error);

    std::ostringstream answer;
    if (error || !parser.is_header_done()) {
        answer << fixture->router.bad_request({});
    } else if (auto response = fixture->router.respond(parser.get(), {})) {
        answer << *response;
    } else {
        answer << fixture->router.bad_request({});
    }
    return 0;
}
