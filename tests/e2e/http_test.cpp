// The HTTP surface: headers, error answers, methods, malformed input and connection handling.

#include <cctype>
#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "agent.hpp"
#include "ready.hpp"

namespace hostlet::e2e {
namespace {

using namespace std::string_view_literals;

const std::vector<std::pair<std::string, std::string>> kAddedHeaders = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Permissions-Policy", "interest-cohort=()"},
    {"Access-Control-Allow-Origin", "*"},
    {"Vary", "Origin"},
};

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// The headers the server adds to every answer it dispatches, each exactly once,
// and no cross-origin header beyond the one of the origin policy.
void expect_added_headers(const Response& response) {
    for (const auto& [name, value] : kAddedHeaders) {
        EXPECT_EQ(response.header_count(name), 1u) << name << " in\n" << response.raw;
        EXPECT_EQ(response.header(name), value) << response.raw;
    }
    EXPECT_EQ(response.header_count("Server"), 1u) << response.raw;
    EXPECT_NE(response.header("Server").value_or(""), "");
    for (const auto& [name, value] : response.headers) {
        if (lower(name).starts_with("access-control-")) {
            EXPECT_EQ(lower(name), "access-control-allow-origin") << "unexpected header " << name;
        }
    }
}

TEST(Http, JsonAnswerHasExactBodyContentTypeAndAddedHeaders) {
    Agent agent;
    wait_until_ready(agent);
    const auto response = agent.get("/health-check");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.body, R"({"healthy":true,"currentVersion":"0.0.8","autostartEnabled":true})");
    expect_added_headers(response);
}

TEST(Http, ErrorAnswersArePlainTextWithStatusAndTargetAsSent) {
    struct Case {
        std::string request;
        int status;
        std::string body;
    };
    const std::string origin = std::string(kAppOrigin);
    const std::vector<Case> cases = {
        {request_text("GET", "/can-open", std::nullopt), 403, "403 Forbidden (/can-open)"},
        {request_text("GET", "/can-open?user_id=u1", std::nullopt), 403, "403 Forbidden (/can-open?user_id=u1)"},
        {request_text("GET", "/health-check", origin + "/"), 403, "403 Forbidden (/health-check)"},
        {request_text("GET", "/health-check", "HTTP://LOCALHOST:3000"), 403, "403 Forbidden (/health-check)"},
        {request_text("GET", "/health-check", "http://localhost:3001"), 403, "403 Forbidden (/health-check)"},
        {request_text("GET", "/health-check", kDefaultAppOrigin), 403, "403 Forbidden (/health-check)"},
        {request_text("GET", "/health-check", ""), 403, "403 Forbidden (/health-check)"},
        // Only the first of two Origin headers counts.
        {request_text("GET", "/health-check", "http://evil.example", "Origin: " + origin + "\r\n"), 403,
         "403 Forbidden (/health-check)"},
        {request_text("GET", "/nothing-here", origin), 404, "404 Not Found (/nothing-here)"},
        {request_text("GET", "/nothing-here?a=1%202", origin), 404, "404 Not Found (/nothing-here?a=1%202)"},
        {request_text("GET", "/Health-Check", origin), 404, "404 Not Found (/Health-Check)"},
        {request_text("GET", "/health-check/more", origin), 404, "404 Not Found (/health-check/more)"},
        {request_text("POST", "/health-check", origin, "Content-Length: 0\r\n"), 404, "404 Not Found (/health-check)"},
        {request_text("OPTIONS", "/health-check", origin, "Access-Control-Request-Method: GET\r\n"), 404,
         "404 Not Found (/health-check)"},
        {request_text("PUT", "/enable-autostart", origin, "Content-Length: 0\r\n"), 404,
         "404 Not Found (/enable-autostart)"},
        {request_text("DELETE", "/shutdown", origin), 404, "404 Not Found (/shutdown)"},
    };
    Agent agent;
    wait_until_ready(agent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto response = agent.request(c.request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
        expect_added_headers(response);
    }
    // None of these reached a service: no login item changed, nothing stopped. The registration
    // at start looked at the list and made its entry.
    EXPECT_EQ(agent.osascript_scripts().size(), 2u);
    EXPECT_TRUE(agent.running());
}

TEST(Http, FirstOfRepeatedOriginHeadersIsAdmitted) {
    Agent agent;
    agent.wait_until_listening();
    const auto response =
        agent.request(request_text("GET", "/health-check", kAppOrigin, "Origin: http://evil.example\r\n"));
    EXPECT_EQ(response.status, 200);
}

TEST(Http, HeadAnswersLikeGetWithoutBody) {
    Agent agent;
    agent.wait_until_listening();
    auto connection = agent.connect();
    for (const auto& [target, status] : {std::pair{"/health-check", 200}, {"/nothing-here", 404}}) {
        SCOPED_TRACE(target);
        connection.send(request_text("HEAD", target, kAppOrigin));
        const auto response = connection.read_response(true);
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.header("Content-Type"), status == 200 ? "application/json" : "text/plain; charset=utf-8");
        expect_added_headers(response);
    }
    // A stray body after a HEAD answer would show up as garbage here.
    connection.send(request_text("GET", "/can-open?user_id=u1", kAppOrigin));
    const auto response = connection.read_response();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"canOpen":true})");
}

TEST(Http, MalformedTargetGetsBareBadRequestAndTheServerGoesOn) {
    Agent agent;
    agent.wait_until_listening();
    const std::string logged = "[ERROR] Bad incoming request: ";
    for (const std::string target : {"nothing", "nothing?user_id=u1"}) {
        SCOPED_TRACE(target);
        const auto errors_before = count_of(agent.log_text(), logged);
        const auto response = agent.request(request_text("GET", target, kAppOrigin));
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, "400 Bad Request (/)");
        EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
        for (const auto& [name, value] : kAddedHeaders) EXPECT_FALSE(response.header(name)) << name;
        EXPECT_TRUE(eventually([&] { return count_of(agent.log_text(), logged) > errors_before; })) << agent.log_text();
        EXPECT_EQ(agent.get("/can-open?user_id=u1").body, R"({"canOpen":true})");
    }
}

// A body's length must be beyond doubt: only "chunked" alone is a transfer coding the agent
// takes, and HTTP/1.1 needs a Host. The bytes after a refused header are never read as a
// request of their own.
TEST(Http, UncertainFramingIsRefusedAndTheConnectionClosed) {
    struct Case {
        std::string name;
        std::string request;
        bool refused;
    };
    const auto with_coding = [](std::string_view codings) {
        return request_text("GET", "/can-open?user_id=u1", kAppOrigin,
                            "Transfer-Encoding: " + std::string(codings) + "\r\n") +
               "0\r\n\r\n";
    };
    const std::string origin = std::string(kAppOrigin);
    // A second request hidden in what a lenient reader would take as the next one.
    const std::string smuggled = request_text("GET", "/shutdown", kAppOrigin);
    const std::vector<Case> cases = {
        {"gzip", with_coding("gzip"), true},
        {"xchunked", with_coding("xchunked"), true},
        {"identity", with_coding("identity"), true},
        {"chunked, identity",
         request_text("GET", "/can-open?user_id=u1", kAppOrigin, "Transfer-Encoding: chunked, identity\r\n") + smuggled,
         true},
        {"gzip, chunked", with_coding("gzip, chunked"), true},
        {"empty coding", with_coding(""), true},
        {"HTTP/1.1 without Host", "GET /can-open?user_id=u1 HTTP/1.1\r\nOrigin: " + origin + "\r\n\r\n", true},
        {"chunked", with_coding("chunked"), false},
        {"Chunked in other letter case", with_coding("Chunked"), false},
        {"HTTP/1.0 without Host", "GET /can-open?user_id=u1 HTTP/1.0\r\nOrigin: " + origin + "\r\n\r\n", false},
    };
    Agent agent;
    agent.wait_until_listening();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = agent.connect();
        connection.send(c.request);
        const auto response = connection.read_response();
        if (c.refused) {
            EXPECT_EQ(response.status, 400) << response.raw;
            EXPECT_EQ(response.body, "400 Bad Request (/)");
            EXPECT_EQ(connection.read_until_closed(5s), "") << "the connection stays open, or answers more";
        } else {
            EXPECT_EQ(response.status, 200) << response.raw;
            EXPECT_EQ(response.body, R"({"canOpen":true})");
        }
    }
    const auto log = agent.log_text();
    EXPECT_TRUE(
        contains(log, record("hostlet::http", "ERROR", "Bad incoming request: transfer coding other than chunked")))
        << log;
    EXPECT_TRUE(contains(log, record("hostlet::http", "ERROR", "Bad incoming request: HTTP/1.1 request without Host")))
        << log;
    EXPECT_TRUE(agent.running());
}

// Request lines and fields as the HTTP/1.1 grammar has them: what is refused is answered bare
// and the connection closed; an answer to HEAD never has a body.
TEST(Http, RequestLinesAndFieldsFollowTheGrammar) {
    struct Case {
        std::string name;
        std::string request;  // "@PORT@" expanded
        int status;
        std::string body;  // for a HEAD request: none is read
    };
    const std::string origin = "Origin: " + std::string(kAppOrigin) + "\r\n";
    const std::string can_open = "GET /can-open?user_id=u1 ";
    const std::string long_target = "/can-open?user_id=" + std::string(9000, 'u');
    const std::string long_field = "X-Long: " + std::string(9000, 'f') + "\r\n";
    const std::vector<Case> cases = {
        {"HTTP/1.0 with Transfer-Encoding",
         can_open + "HTTP/1.0\r\n" + origin + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
             request_text("GET", "/nothing-here", kAppOrigin),
         400, "400 Bad Request (/)"},
        {"two Host fields", request_text("GET", "/can-open?user_id=u1", kAppOrigin, "Host: 127.0.0.1\r\n"), 400,
         "400 Bad Request (/)"},
        {"a Host that is no host", can_open + "HTTP/1.1\r\nHost: a b@c\r\n" + origin + "\r\n", 400,
         "400 Bad Request (/)"},
        {"Origin in a trailer field",
         "GET /health-check HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + origin + "\r\n",
         400, "400 Bad Request (/)"},
        {"HEAD refused", "HEAD nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, ""},
        {"absolute form",
         "GET http://127.0.0.1:@PORT@/can-open?user_id=u1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origin + "\r\n", 200,
         R"({"canOpen":true})"},
        {"absolute form, unknown path",
         "GET http://localhost:@PORT@/nothing-here?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origin + "\r\n", 404,
         "404 Not Found (/nothing-here?a=1)"},
        {"absolute form with user information",
         "GET http://u1@127.0.0.1:@PORT@/can-open?user_id=u1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origin + "\r\n", 400,
         "400 Bad Request (/)"},
        {"request line over the limit", request_text("GET", long_target, kAppOrigin), 414, "414 URI Too Long (/)"},
        {"HEAD with a request line over the limit", request_text("HEAD", long_target, kAppOrigin), 414, ""},
        // Only the request line alone makes a target too long: otherwise the header section is.
        {"short target, a field over the limit",
         request_text("GET", "/" + std::string(2000, 'a'), kAppOrigin, long_field), 400, "400 Bad Request (/)"},
        {"HEAD, short target, a field over the limit",
         request_text("HEAD", "/can-open?user_id=u1", kAppOrigin, long_field), 400, ""},
        {"request line just within the limit, fields beyond it",
         request_text("GET", "/" + std::string(8100, 'a'), kAppOrigin, "X-Pad: " + std::string(200, 'p') + "\r\n"), 400,
         "400 Bad Request (/)"},
        {"a byte beyond ASCII in the path", request_text("GET", "/nothing-here\xC3\xA9", kAppOrigin), 400,
         "400 Bad Request (/)"},
        {"a byte beyond ASCII in the query", request_text("GET", "/can-open?user_id=\xFF", kAppOrigin), 400,
         "400 Bad Request (/)"},
    };
    Agent agent;
    wait_until_ready(agent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool head = c.request.starts_with("HEAD ");
        auto connection = agent.connect();
        connection.try_send(agent.expand(c.request));
        const auto response = connection.try_read_response(head);
        ASSERT_TRUE(response) << "closed without an answer";
        EXPECT_EQ(response->status, c.status) << response->raw;
        if (!head) {
            EXPECT_EQ(response->body, c.body);
        }
        if (c.status == 200 || c.status == 404) {
            expect_added_headers(*response);
            continue;
        }
        // Refused: nothing follows the answer, not even a body after a HEAD answer.
        EXPECT_EQ(connection.read_until_closed(5s), "") << "the connection stays open, or answers more";
    }
    EXPECT_EQ(agent.osascript_scripts().size(), 2u) << "a refused request reached a service";
    EXPECT_TRUE(agent.running());
}

// Any client can send malformed requests without being admitted; the log takes about ten
// of their records a second, and says how many it left out once it takes them again.
TEST(Http, RecordsOfMalformedRequestsAreRateLimited) {
    constexpr std::size_t kRequests = 300;
    const std::string logged = record_prefix("hostlet::http", "ERROR", "Bad incoming request: ");
    const std::string first_record = record("hostlet::http", "ERROR", "Bad incoming request: bad method");
    Agent agent;
    wait_until_ready(agent);  // no other record comes between a count and the next record
    const auto send_garbage = [&] {
        auto connection = agent.connect();
        connection.send("hello\r\n\r\n");
        EXPECT_EQ(connection.read_response().status, 400);
    };
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kRequests; ++i) send_garbage();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto written = count_of(agent.log_text(), logged);
    std::cout << "[ MEASURE  ] " << written << " of " << kRequests << " records written in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
    // Ten in each second that the run touched.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const auto seconds_touched = static_cast<std::size_t>(whole_seconds) + 2;
    EXPECT_GE(written, 1u);
    EXPECT_LE(written, 10 * seconds_touched);
    EXPECT_TRUE(contains(agent.log_text(), first_record)) << "the first records keep their text";

    // Once records are written again, the count of those left out comes right before the next;
    // one more malformed request in a new second brings the last count out.
    std::this_thread::sleep_for(1100ms);
    send_garbage();
    ASSERT_TRUE(eventually([&] { return count_of(agent.log_text(), logged) > written; }));
    const auto lines = lines_of(agent.log_text());
    const std::regex count_record(R"(\]\[hostlet::http\]\[ERROR\] (\d+) similar records suppressed$)");
    std::size_t counted = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (!std::regex_search(lines[i], match, count_record)) continue;
        counted += std::stoul(match[1]);
        ASSERT_LT(i + 1, lines.size());
        EXPECT_TRUE(contains(lines[i + 1], logged)) << lines[i + 1];
    }
    // Every malformed request was either written or counted.
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(count_of(agent.log_text(), logged) + counted, kRequests + 1);
}

// A refused client may still be sending (the rest of its request, a body): the agent reads and
// drops what comes for a while, so that the client reads the answer and then an orderly end
// rather than a reset. A client that sends on and on is cut off, by time and by bytes.
TEST(Http, ARefusedClientStillSendingGetsTheAnswerThenAnEnd) {
    Agent agent;
    agent.wait_until_listening();
    const std::string refused = "GET /can-open?user_id=u1 HTTP/1.1\r\nHost: a b@c\r\n\r\n";
    const std::string body(64 * 1024, 'b');
    {
        SCOPED_TRACE("a body in flight");
        auto connection = agent.connect();
        EXPECT_TRUE(connection.try_send(refused + body));
        const auto response = connection.try_read_response();
        ASSERT_TRUE(response) << "reset before the answer";
        EXPECT_EQ(response->status, 400);
        EXPECT_TRUE(connection.try_send(body)) << "reset while the client was still sending";
        EXPECT_EQ(connection.read_until_closed(5s), "");
    }
    {
        SCOPED_TRACE("sending fast without end");
        auto connection = agent.connect();
        std::size_t taken = 0;
        for (std::string sent = refused + body; taken < (256u << 20) && connection.try_send(sent); sent = body)
            taken += sent.size();
        std::cout << "[ MEASURE  ] a refused client sending without end was cut off after " << (taken >> 10)
                  << " KiB\n";
        EXPECT_LT(taken, 32u << 20);
    }
    {
        SCOPED_TRACE("sending slowly without end");
        auto connection = agent.connect();
        const auto start = std::chrono::steady_clock::now();
        for (std::string sent = refused; std::chrono::steady_clock::now() - start < 10s && connection.try_send(sent);
             sent = "b") {
            std::this_thread::sleep_for(50ms);
        }
        const auto cut_off_after = std::chrono::steady_clock::now() - start;
        EXPECT_LT(cut_off_after, 5s);
    }
    EXPECT_EQ(agent.get("/can-open?user_id=u1").body, R"({"canOpen":true})");
}

TEST(Http, GarbageNeverGetsASuccessAndTheServerGoesOn) {
    const std::vector<std::string> inputs = {
        std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03"sv),  // a TLS hello
        "hello\r\n\r\n",
        "GET /health-check\r\n\r\n",
        std::string("GET /health-check HTTP/1.1\r\nOrigin: \0\x01\r\n\r\n"sv),
        "GET /health-check HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
    };
    Agent agent;
    agent.wait_until_listening();
    for (const auto& input : inputs) {
        SCOPED_TRACE(testing::PrintToString(input));
        auto connection = agent.connect();
        connection.send(input);
        connection.finish_sending();
        if (const auto response = connection.try_read_response()) {
            EXPECT_GE(response->status, 400) << response->raw;
        }
        EXPECT_EQ(agent.get("/health-check").status, 200);
    }
}

TEST(Http, KeepAliveServesSeveralRequestsOnOneConnection) {
    Agent agent;
    agent.wait_until_listening();
    auto connection = agent.connect();
    connection.send(request_text("GET", "/can-open?user_id=u1", kAppOrigin));
    EXPECT_EQ(connection.read_response().body, R"({"canOpen":true})");
    // A body on a GET is ignored, and must not spill into the next request.
    connection.send(request_text("GET", "/can-open?user_id=x", kAppOrigin, "Content-Length: 5\r\n") + "hello");
    EXPECT_EQ(connection.read_response().body, R"({"canOpen":false})");
    connection.send(request_text("GET", "/nothing-here", kAppOrigin));
    EXPECT_EQ(connection.read_response().status, 404);
    connection.send(request_text("GET", "/health-check", kAppOrigin));
    EXPECT_EQ(connection.read_response().status, 200);
}

TEST(Http, Http10RequestIsAnsweredAndTheConnectionClosed) {
    Agent agent;
    agent.wait_until_listening();
    auto connection = agent.connect();
    connection.send("GET /can-open?user_id=u1 HTTP/1.0\r\nOrigin: " + std::string(kAppOrigin) + "\r\n\r\n");
    EXPECT_EQ(connection.read_response().body, R"({"canOpen":true})");
    EXPECT_TRUE(connection.wait_closed(5s));
}

TEST(Http, IdleKeepAliveConnectionIsClosedByTheServer) {
    Agent agent;
    agent.wait_until_listening();
    auto connection = agent.connect();
    connection.send(request_text("GET", "/health-check", kAppOrigin));
    EXPECT_EQ(connection.read_response().status, 200);
    EXPECT_TRUE(connection.wait_closed(15s));
}

}  // namespace
}  // namespace hostlet::e2e
