#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <variant>

#include <boost/beast/http/fields.hpp>

#include "app_config.hpp"
#include "build_choices.hpp"
#include "http/request.hpp"
#include "http/router.hpp"
#include "logging/logger.hpp"
#include "server/routes.hpp"
#include "server_state.hpp"
#include "test_log.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using hostlet::http::Request;
using hostlet::http::Verb;
using hostlet::testing::read_file;
using hostlet::testing::TempDir;
using hostlet::testing::TestLog;
using hostlet::testing::write_file;

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// An /open-url that could not start is answered as not opened; the record tells whether no
// thread could be made for it (answered at once) or none was free within its bound.
TEST(Routes, AnOpenUrlThatCouldNotStartSaysWhy) {
    if (!TestLog::instance().ours()) GTEST_SKIP() << "another test's logger holds this process: run each test alone";
    const std::size_t start = TestLog::instance().text().size();
    const boost::beast::http::fields headers;
    const hostlet::util::TypeMap state;
    const auto now = std::chrono::steady_clock::now();
    for (const auto received_at : {now, now - 3s}) {
        const Request request(Verb::get, "/open-url?path=x", headers, state, {}, received_at);
        const auto answer = hostlet::server::routes::open_url_too_late(request);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->body(), R"({"opened":false})");
    }
    const std::string log = TestLog::instance().text().substr(start);
    const std::string no_thread = "[app][DEBUG] open-url could not start: no thread could be made for it; nothing was opened\n";
    const std::string too_late = "[app][DEBUG] open-url could not start within 3 s; nothing was opened\n";
    // One record of each, in the order of the two answers.
    EXPECT_EQ(count_of(log, no_thread), 1u) << log;
    EXPECT_EQ(count_of(log, too_late), 1u) << log;
    EXPECT_LT(log.find(no_thread), log.find(too_late)) << log;
}

// The routes mounted as the server mounts them, over a desktop state file in a scratch app
// location, with the debug records in a log of the test's own.
class RoutesOverDesktopState : public ::testing::Test {
protected:
    static constexpr const char* origin = "https://app.example";

    RoutesOverDesktopState() : router_("hostlet-test") {
        const hostlet::BuildChoices choices = hostlet::build_choices();
        auto app = hostlet::shell::Builder{}.build(hostlet::embedded_app_config(choices.identity));
        if (!app) throw std::runtime_error(app.error());
        router_.manage(hostlet::ServerState(app->handle(), hostlet::Config{}, dir_.text(), "https://default.example"));
        router_.mount("/", hostlet::server::routes::all());
        headers_.set("Origin", origin);
        // A name every platform runs: an execute bit on POSIX, an extension on Windows.
        write_file(dir_ / "app.exe", "");
        std::filesystem::permissions(dir_ / "app.exe", std::filesystem::perms::owner_all);
    }

    // The state admits `origin`, names `executable` and signs in `users`.
    void write_state(const std::string& executable, const std::string& users, const std::string& app_origin = origin) {
        write_file(dir_ / "desktop.json", R"({"appOrigin":")" + app_origin + R"(","executablePath":")" + executable +
                                              R"(","authedUserIDs":[)" + users + "]}");
    }

    void SetUp() override {
        if (!TestLog::instance().ours()) GTEST_SKIP() << "another test's logger holds this process: run each test alone";
    }

    Request request(std::string_view target) const { return Request(Verb::get, target, headers_, router_.state(), {}); }
    std::string app() const { return dir_.text() + "/app.exe"; }
    std::string log() const { return TestLog::instance().text().substr(log_start_); }

    std::size_t log_start_ = TestLog::instance().text().size();
    TempDir dir_;
    boost::beast::http::fields headers_;
    hostlet::http::Router router_;
};

// The origin and the user are checked against one version of the file, read when the request is
// admitted, even when the desktop application rewrites it before the service runs.
TEST_F(RoutesOverDesktopState, OneRequestIsJudgedAndServedByTheVersionReadOnAdmission) {
    write_state(app(), R"("u1")");
    const Request admitted = request("/can-open?user_id=u1");
    ASSERT_EQ(hostlet::server::routes::admitted_origin(admitted), std::nullopt);
    write_state(app(), "");
    EXPECT_EQ(hostlet::server::routes::can_open(admitted)->body(), R"({"canOpen":true})");

    // The next request reads the new version.
    const Request next = request("/can-open?user_id=u1");
    ASSERT_EQ(hostlet::server::routes::admitted_origin(next), std::nullopt);
    EXPECT_EQ(hostlet::server::routes::can_open(next)->body(), R"({"canOpen":false})");
    EXPECT_NE(log().find("user (u1) is not authed"), std::string::npos) << log();
}

// A job queued on a waiting lane reads the file again when it starts, and its guard and its
// service both go by what it read then.
TEST_F(RoutesOverDesktopState, AQueuedJobGoesByTheFileAsItIsWhenItStarts) {
    const std::string missing_app = dir_.text() + "/moved-away";
    write_state(app(), R"("u1")");
    const Request job = request("/open-url?user_id=u1&path=x");
    const auto step = router_.answer_or_defer(job);
    ASSERT_TRUE(std::holds_alternative<hostlet::http::Deferred>(step));
    const auto deferred = std::get<hostlet::http::Deferred>(step);

    write_state(missing_app, R"("u1")");
    EXPECT_EQ(router_.finish(deferred, job).body(), R"({"opened":false})");
    EXPECT_NE(log().find("app not exists (" + missing_app + ")"), std::string::npos) << log();

    write_state(app(), R"("u1")", "https://elsewhere.example");
    EXPECT_EQ(router_.finish(deferred, job).result(), hostlet::http::Status::forbidden);
}

// Each request reads the file once, so a missing file leaves one record per request.
TEST_F(RoutesOverDesktopState, EachRequestReadsTheFileOnce) {
    headers_.set("Origin", "https://default.example");
    for (int i = 0; i < 2; ++i) {
        const auto step = router_.answer_or_defer(request("/can-open?user_id=u1"));
        ASSERT_TRUE(std::holds_alternative<hostlet::http::Response>(step));
        EXPECT_EQ(std::get<hostlet::http::Response>(step).body(), R"({"canOpen":false})");
    }
    EXPECT_EQ(count_of(log(), "[app][DEBUG] desktop_state file not found\n"), 2u) << log();
}

}  // namespace
