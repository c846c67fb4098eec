#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/beast/http/fields.hpp>

#include "http/request.hpp"
#include "logging/logger.hpp"
#include "server/routes.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using hostlet::http::Request;
using hostlet::http::Verb;
using hostlet::testing::read_file;
using hostlet::testing::TempDir;

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// An /open-url that could not start is answered as not opened; the record tells whether no
// thread could be made for it (answered at once) or none was free within its bound.
TEST(Routes, AnOpenUrlThatCouldNotStartSaysWhy) {
    const TempDir dir;
    ASSERT_TRUE(hostlet::logging::install(dir.path().string(), "test.log", hostlet::logging::LevelFilter::debug));
    const boost::beast::http::fields headers;
    const hostlet::util::TypeMap state;
    const auto now = std::chrono::steady_clock::now();
    for (const auto received_at : {now, now - 3s}) {
        const Request request(Verb::get, "/open-url?path=x", headers, state, {}, received_at);
        const auto answer = hostlet::server::routes::open_url_too_late(request);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->body(), R"({"opened":false})");
    }
    const std::string log = read_file(dir / "test.log");
    const std::string no_thread = "[app][DEBUG] open-url could not start: no thread could be made for it; nothing was opened\n";
    const std::string too_late = "[app][DEBUG] open-url could not start within 3 s; nothing was opened\n";
    // One record of each, in the order of the two answers.
    EXPECT_EQ(count_of(log, no_thread), 1u) << log;
    EXPECT_EQ(count_of(log, too_late), 1u) << log;
    EXPECT_LT(log.find(no_thread), log.find(too_late)) << log;
}

}  // namespace
