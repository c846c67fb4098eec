#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <boost/beast/http/field.hpp>

#include "http/request.hpp"
#include "http/router.hpp"

namespace {

namespace beast_http = boost::beast::http;
using hostlet::http::Outcome;
using hostlet::http::Request;
using hostlet::http::Response;
using hostlet::http::Router;
using hostlet::http::Status;
using hostlet::http::Target;
using hostlet::http::Verb;

// Of an absolute form only the path and the query count: the server answers for its own
// address, and the authority must be a plain host and port.
TEST(TargetParse, SplitsPathAndQueryAsReceived) {
    const struct {
        std::string_view target;
        std::string_view path;
        std::optional<std::string_view> query;
        std::string_view origin_form;
    } cases[] = {
        {"/", "/", std::nullopt, "/"},
        {"/health-check", "/health-check", std::nullopt, "/health-check"},
        {"/can-open?user_id=a%20b", "/can-open", "user_id=a%20b", "/can-open?user_id=a%20b"},
        {"/a?", "/a", "", "/a?"},
        {"/a?b?c=d", "/a", "b?c=d", "/a?b?c=d"},
        {"/a%2Fb", "/a%2Fb", std::nullopt, "/a%2Fb"},
        {"//x", "//x", std::nullopt, "//x"},
        {"http://127.0.0.1:42950/can-open?user_id=u1", "/can-open", "user_id=u1", "/can-open?user_id=u1"},
        {"HTTP://localhost/health-check", "/health-check", std::nullopt, "/health-check"},
        {"http://[::1]:8/a", "/a", std::nullopt, "/a"},
        {"http://h", "/", std::nullopt, ""},
        {"http://h?x=1", "/", "x=1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto target = Target::parse(c.target);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->path, c.path);
        EXPECT_EQ(target->query, c.query);
        EXPECT_EQ(target->origin_form, c.origin_form);
    }
    const beast_http::fields no_headers;
    const hostlet::util::TypeMap no_state;
    const hostlet::http::ShutdownHandle no_shutdown;
    EXPECT_EQ(Request(Verb::get, "http://h?x=1", no_headers, no_state, no_shutdown).target(), "/?x=1");
    EXPECT_EQ(Request(Verb::get, "http://h/a?b", no_headers, no_state, no_shutdown).target(), "/a?b");
}

TEST(TargetParse, RejectsAllButOriginAndAbsoluteFormWithWellFormedEscapesInAscii) {
    for (const std::string_view target : {"", "*", "health-check", "/a#b", "/a%", "/a%2", "/a%zz", "/a?b=%", "/a?b=%4g",
                                          "/caf\xC3\xA9", "/a?b=\x80", "/a?b=\xFF", "http://", "http:/a", "http:///a",
                                          "https://127.0.0.1/a", "ftp://h/a", "http://user@127.0.0.1/a",
                                          "http://a b/a", "http://h:8x/a", "http://[::1/a", "http://h/a#b"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(Target::parse(target).has_value());
    }
}

// A request's answer on the calling thread, in the connection's steps: a route that runs on the
// waiting pool is finished at once, as its job would be there.
Response answer_here(const Router& router, const Request& request) {
    auto step = router.answer_or_defer(request);
    if (auto* deferred = std::get_if<hostlet::http::Deferred>(&step)) return router.finish(*deferred, request);
    return std::move(std::get<Response>(step));
}

Response text_response(std::string body) {
    Response response(Status::ok, 11);
    response.set(beast_http::field::content_type, "text/plain");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// A router with a few routes, and a catcher that records what reaches it.
class RouterTest : public ::testing::Test {
protected:
    RouterTest() : router_("hostlet-test") {
        router_.mount("/", {
                               {Verb::get, "/health-check", [](const Request&) -> Outcome { return text_response("healthy"); }},
                               {Verb::get, "/forbidden", [](const Request&) -> Outcome { return std::unexpected(Status::forbidden); }},
                               {Verb::get, "/throws", [](const Request&) -> Outcome { throw std::runtime_error("boom"); }},
                               {Verb::get, "/framed",
                                [](const Request&) -> Outcome {
                                    Response response = text_response("framed");
                                    response.set("X-Frame-Options", "DENY");
                                    response.set(beast_http::field::server, "own");
                                    return response;
                                }},
                           });
    }

    void catch_with_recorder() {
        router_.register_catcher("/", [this](Status status, const Request& request) {
            caught_.push_back(status);
            return hostlet::http::plain_error(status, request.target());
        });
    }

    Response answer(Verb method, std::string_view target) const {
        const Request request(method, target, headers_, router_.state(), {});
        return answer_here(router_, request);
    }

    Router router_;
    beast_http::fields headers_;
    std::vector<Status> caught_;
};

TEST_F(RouterTest, MatchesExactPathsForGetAndHead) {
    catch_with_recorder();
    for (const Verb method : {Verb::get, Verb::head}) {
        for (const std::string_view target : {"/health-check", "/health-check?x=1"}) {
            SCOPED_TRACE(target);
            const Response response = answer(method, target);
            EXPECT_EQ(response.result(), Status::ok);
            EXPECT_EQ(response.body(), "healthy");
        }
    }
    EXPECT_TRUE(caught_.empty());
}

TEST_F(RouterTest, OtherMethodsAndPathsReachTheCatcherWithNotFound) {
    catch_with_recorder();
    const struct {
        Verb method;
        std::string_view target;
    } cases[] = {
        {Verb::post, "/health-check"}, {Verb::options, "/health-check"}, {Verb::put, "/health-check"},
        {Verb::delete_, "/health-check"}, {Verb::get, "/health-check/"}, {Verb::get, "/Health-Check"},
        {Verb::get, "/health"},          {Verb::get, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(beast_http::to_string(c.method)) + " " + std::string(c.target));
        caught_.clear();
        const Response response = answer(c.method, c.target);
        EXPECT_EQ(response.result(), Status::not_found);
        EXPECT_EQ(caught_, std::vector<Status>{Status::not_found});
        EXPECT_EQ(response.body(), "404 Not Found (" + std::string(c.target) + ")");
    }
}

TEST_F(RouterTest, WithoutACatcherThePlainErrorShowsTheTargetAsReceived) {
    const Response response = answer(Verb::get, "/nothing-here?a=1%202");
    EXPECT_EQ(response.result(), Status::not_found);
    EXPECT_EQ(response.body(), "404 Not Found (/nothing-here?a=1%202)");
    EXPECT_EQ(response[beast_http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(response[beast_http::field::content_length], std::to_string(response.body().size()));
}

TEST_F(RouterTest, ErrorStatusesAndExceptionsOfHandlersReachTheCatcher) {
    catch_with_recorder();
    const Response refused = answer(Verb::get, "/forbidden?x=1");
    EXPECT_EQ(refused.result(), Status::forbidden);
    EXPECT_EQ(refused.body(), "403 Forbidden (/forbidden?x=1)");

    const Response failed = answer(Verb::get, "/throws");
    EXPECT_EQ(failed.result(), Status::internal_server_error);
    EXPECT_EQ(failed.body(), "500 Internal Server Error (/throws)");

    EXPECT_EQ(caught_, (std::vector<Status>{Status::forbidden, Status::internal_server_error}));
}

TEST_F(RouterTest, ACatcherThatThrowsFallsBackToThePlainError) {
    router_.register_catcher("/", [](Status, const Request&) -> Response { throw std::runtime_error("boom"); });
    const Response response = answer(Verb::get, "/missing");
    EXPECT_EQ(response.result(), Status::not_found);
    EXPECT_EQ(response.body(), "404 Not Found (/missing)");
}

TEST_F(RouterTest, CommonHeadersAreAddedOnlyWhenAbsent) {
    catch_with_recorder();
    for (const std::string_view target : {"/health-check", "/missing"}) {
        SCOPED_TRACE(target);
        const Response response = answer(Verb::get, target);
        EXPECT_EQ(response["Server"], "hostlet-test");
        EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
        EXPECT_EQ(response["X-Frame-Options"], "SAMEORIGIN");
        EXPECT_EQ(response["Permissions-Policy"], "interest-cohort=()");
        EXPECT_EQ(response.version(), 11u);
    }
    const Response own = answer(Verb::get, "/framed");
    EXPECT_EQ(own["X-Frame-Options"], "DENY");
    EXPECT_EQ(own["Server"], "own");
    EXPECT_EQ(std::distance(own.begin(), own.end()), 6);  // no header doubled
}

TEST_F(RouterTest, HooksRunInOrderAfterTheProtectiveHeaders) {
    std::vector<std::string> seen;
    router_.attach({"first", [&](const Request& request, Response& response) {
                        seen.push_back("first " + std::string(request.path()) + " " +
                                       std::string(response["X-Content-Type-Options"]));
                        response.set("Vary", "first");
                    }});
    router_.attach({"second", [&](const Request&, Response& response) {
                        seen.push_back("second " + std::string(response["Vary"]));
                        response.set("Vary", "Origin");
                    }});
    const Response response = answer(Verb::get, "/missing");
    EXPECT_EQ(seen, (std::vector<std::string>{"first /missing nosniff", "second first"}));
    EXPECT_EQ(response["Vary"], "Origin");
}

TEST_F(RouterTest, BadRequestIsTheCatchersAnswerForTheRootWithoutCommonHeaders) {
    catch_with_recorder();
    const Response response = router_.unparsable(Status::bad_request, {});
    EXPECT_EQ(response.result(), Status::bad_request);
    EXPECT_EQ(response.body(), "400 Bad Request (/)");
    EXPECT_EQ(caught_, std::vector<Status>{Status::bad_request});
    EXPECT_EQ(response.find("Server"), response.end());
    EXPECT_EQ(response.find("X-Content-Type-Options"), response.end());
}

// Guards run where the request was read, in order; a route on the waiting pool is handed
// over only once they have all passed, and its handler runs only when it is finished there.
TEST(RouterGuards, RefuseOnTheSpotAndDeferOnlyAdmittedWaitingRoutes) {
    Router router("hostlet-test");
    std::vector<std::string> calls;
    const auto guard = [&](std::string name, std::optional<Status> verdict) -> hostlet::http::Guard {
        return [&calls, name, verdict](const Request&) {
            calls.push_back(name);
            return verdict;
        };
    };
    const auto handler = [&](std::string body) -> hostlet::http::Handler {
        return [&calls, body](const Request&) -> Outcome {
            calls.push_back("handler " + body);
            return text_response(body);
        };
    };
    const hostlet::http::Waiting waits{{"test", 1}};
    router.mount("/", {
                          {Verb::get, "/quick", handler("quick"), {guard("a", std::nullopt)}},
                          {Verb::get, "/slow", handler("slow"), {guard("a", std::nullopt), guard("b", std::nullopt)}, waits},
                          {Verb::get, "/refused", handler("refused"), {guard("a", Status::forbidden), guard("b", std::nullopt)}, waits},
                      });
    const beast_http::fields headers;
    const auto request = [&](std::string_view target) { return Request(Verb::get, target, headers, router.state(), {}); };

    const auto quick = router.answer_or_defer(request("/quick"));
    ASSERT_TRUE(std::holds_alternative<Response>(quick));
    EXPECT_EQ(std::get<Response>(quick).body(), "quick");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "handler quick"}));

    calls.clear();
    const auto refused = router.answer_or_defer(request("/refused"));
    ASSERT_TRUE(std::holds_alternative<Response>(refused));
    EXPECT_EQ(std::get<Response>(refused).result(), Status::forbidden);
    EXPECT_EQ(std::get<Response>(refused)["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(calls, std::vector<std::string>{"a"});

    calls.clear();
    const Request slow_request = request("/slow");
    const auto slow = router.answer_or_defer(slow_request);
    ASSERT_TRUE(std::holds_alternative<hostlet::http::Deferred>(slow));
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    const Response finished = router.finish(std::get<hostlet::http::Deferred>(slow), slow_request);
    EXPECT_EQ(finished.body(), "slow");
    EXPECT_EQ(finished["X-Content-Type-Options"], "nosniff");
    // The guards are taken again when the job starts.
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "a", "b", "handler slow"}));
}

// What a guard judges may change while a job waits for its thread: the verdict when the job
// starts is the one that counts. A job that never started is answered by the late handler.
TEST(RouterGuards, AreTakenAgainWhenAWaitingJobStarts) {
    Router router("hostlet-test");
    std::optional<Status> verdict;
    const hostlet::http::Guard guard = [&](const Request&) { return verdict; };
    const auto answer = [](std::string body) -> hostlet::http::Handler {
        return [body](const Request&) -> Outcome { return text_response(body); };
    };
    router.mount("/", {{Verb::get, "/slow", answer("ran"), {guard}, hostlet::http::Waiting{{"test", 1}, {}, answer("late")}}});
    const beast_http::fields headers;
    const Request request(Verb::get, "/slow", headers, router.state(), {});

    const auto deferred = std::get<hostlet::http::Deferred>(router.answer_or_defer(request));
    verdict = Status::forbidden;
    EXPECT_EQ(router.finish(deferred, request).result(), Status::forbidden);
    verdict = std::nullopt;
    EXPECT_EQ(router.finish(deferred, request).body(), "ran");
    const Response late = router.too_late(deferred, request);
    EXPECT_EQ(late.body(), "late");
    EXPECT_EQ(late["X-Content-Type-Options"], "nosniff");
}

TEST(RouterMount, JoinsTheBaseAndReportsCollisions) {
    Router router("hostlet-test");
    const auto ok = [](const Request&) -> Outcome { return text_response("ok"); };
    router.mount("/api/", {{Verb::get, "/a", ok}});
    router.mount("/api", {{Verb::get, "b", ok}});
    EXPECT_EQ(router.collisions(), "");

    const beast_http::fields headers;
    for (const std::string_view target : {"/api/a", "/api/b"}) {
        const Request request(Verb::get, target, headers, router.state(), {});
        EXPECT_EQ(answer_here(router, request).result(), Status::ok) << target;
    }

    router.mount("/", {{Verb::get, "/api/a", ok}});
    EXPECT_EQ(router.collisions(), "route collision: GET /api/a");
}

TEST(ReasonPhrase, StandardPhraseOrTheNameOfTheClass) {
    const struct {
        unsigned code;
        std::string_view phrase;
    } cases[] = {
        {100, "Continue"},
        {199, "Informational"},
        {200, "OK"},
        {299, "Success"},
        {301, "Moved Permanently"},
        {399, "Redirection"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {429, "Too Many Requests"},
        {444, "Client Error"},
        {499, "Client Error"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {599, "Server Error"},
        {0, "Unknown"},
        {99, "Unknown"},
        {600, "Unknown"},
        {999, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(hostlet::http::reason_phrase(c.code), c.phrase);
    }
}

// Registered phrases that are less common than the ones above are standard phrases all the same.
TEST(ReasonPhrase, RegisteredPhrasesOfNewerStatuses) {
    EXPECT_EQ(hostlet::http::reason_phrase(103), "Early Hints");
    EXPECT_EQ(hostlet::http::reason_phrase(425), "Too Early");
}

}  // namespace
