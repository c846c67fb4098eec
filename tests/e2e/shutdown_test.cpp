// /shutdown and the graceful stop: answers in flight finish, held connections do not keep the process alive.

#include <stdexcept>

#include <gtest/gtest.h>

#include "agent.hpp"

namespace hostlet::e2e {
namespace {

const std::string kSuccess = R"({"success":true})";

// Whether a new connection still gets a health answer.
bool serves_new_connections(Agent& agent) {
    try {
        const auto response = agent.try_request(request_text("GET", "/health-check", kAppOrigin));
        return response && response->status == 200;
    } catch (const std::runtime_error&) {
        return false;  // refused
    }
}

TEST(Shutdown, AnswersSuccessThenExitsWithZero) {
    for (const std::string method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        Agent agent;
        agent.wait_until_listening();
        const auto response = agent.request(request_text(method, "/shutdown", kAppOrigin));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        EXPECT_EQ(response.body, method == "GET" ? kSuccess : "");

        ASSERT_EQ(agent.wait_exit(), 0) << agent.stderr_text();
        EXPECT_EQ(count_of(agent.log_text(), record("app", "INFO", "OK .....")), 1u) << agent.log_text();
        EXPECT_FALSE(can_connect_ipv4(agent.port()));
    }
}

TEST(Shutdown, ExitsWhileAnotherClientHoldsAConnection) {
    for (const bool request_completed : {true, false}) {
        SCOPED_TRACE(request_completed ? "idle keep-alive connection" : "request half sent");
        Agent agent;
        agent.wait_until_listening();
        auto holder = agent.connect();
        if (request_completed) {
            holder.send(request_text("GET", "/health-check", kAppOrigin));
            EXPECT_EQ(holder.read_response().status, 200);
        } else {
            holder.send("GET /health-check HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }

        EXPECT_EQ(agent.get("/shutdown").body, kSuccess);
        // Grace and mercy periods together are five seconds; the margin only guards against a hang.
        ASSERT_EQ(agent.wait_exit(10s), 0) << agent.stderr_text();
        EXPECT_TRUE(contains(agent.log_text(), record("app", "INFO", "OK .....")));
    }
}

TEST(Shutdown, RequestInFlightIsStillAnswered) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "/shutdown");
        AgentOptions options;
        options.env = {{"HOSTLET_FAKE_OPENER_SLEEP", "1"}};
        Agent agent(options);
        agent.wait_until_listening();
        auto slow = agent.connect();
        slow.send(request_text("GET", "/open-url?path=x&user_id=u1", kAppOrigin));
        ASSERT_TRUE(eventually([&] { return agent.opener_calls().size() == 1; }));  // the opener is running

        if (by_signal) {
            agent.stop(SIGTERM);
        } else {
            EXPECT_EQ(agent.get("/shutdown").body, kSuccess);
            EXPECT_FALSE(serves_new_connections(agent));
        }
        EXPECT_EQ(slow.read_response().body, R"({"opened":true})");
        ASSERT_EQ(agent.wait_exit(), 0) << agent.stderr_text();
    }
}

TEST(Shutdown, RefusedShutdownKeepsServing) {
    Agent agent;
    agent.wait_until_listening();
    for (const auto origin : {std::optional<std::string_view>{}, std::optional<std::string_view>{kDefaultAppOrigin}}) {
        const auto response = agent.get("/shutdown", origin);
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(response.body, "403 Forbidden (/shutdown)");
    }
    EXPECT_EQ(agent.get("/health-check").status, 200);
    EXPECT_TRUE(agent.running());
}

}  // namespace
}  // namespace hostlet::e2e
