// The runtime: handlers that wait on system processes run beside the event loops, so the
// loops go on serving; a stop still ends the agent on time; start-up serves before the
// login-item registration.

#include <chrono>
#include <iostream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "agent.hpp"
#include "ready.hpp"

namespace hostlet::e2e {
namespace {

using std::chrono::steady_clock;

const std::string kCanOpen = "/can-open?user_id=u1";
const std::string kCanOpenTrue = R"({"canOpen":true})";
const std::string kOpenUrl = "/open-url?path=x&user_id=u1";
constexpr std::size_t kHangingOpeners = 16;

AgentOptions opener_sleeping(std::string seconds) {
  AgentOptions options;
  options.env = {{"HOSTLET_FAKE_OPENER_SLEEP", std::move(seconds)}};
  return options;
}

// `count` /open-url requests, each on a connection of its own, whose openers have all
// started and now sleep.
std::vector<Connection> hang_openers(Agent& agent, std::size_t count) {
  std::vector<Connection> connections;
  for (std::size_t i = 0; i < count; ++i) {
    connections.push_back(agent.connect());
    connections.back().send(request_text("GET", kOpenUrl, kAppOrigin));
  }
  const auto all_started = [&] {
    try {
      return agent.opener_calls().size() == count;
    } catch (const std::runtime_error&) {
      return false;  // a record half written by an opener that is starting right now
    }
  };
  if (!eventually(all_started, 10s))
    throw std::runtime_error(std::to_string(agent.opener_calls().size()) + " of " + std::to_string(count) +
                             " openers started");
  return connections;
}

TEST(Runtime, RequestsAreServedWhileOpenersHang) {
  Agent agent(opener_sleeping("30"));
  wait_until_ready(agent);
  auto openers = hang_openers(agent, kHangingOpeners);

  auto client = agent.connect();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    client.send(request_text("GET", kCanOpen, kAppOrigin));
    const auto response = client.read_response();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kCanOpenTrue);
  }
  // Another route that starts a process gets a thread of its own too.
  client.send(request_text("GET", "/health-check", kAppOrigin));
  EXPECT_EQ(client.read_response().status, 200);
  // Refusals are answered where the request was read.
  EXPECT_EQ(agent.get(kOpenUrl, std::nullopt).status, 403);

  for (auto& opener : openers) EXPECT_FALSE(opener.closed_by_server());
  EXPECT_EQ(agent.opener_calls().size(), kHangingOpeners);
}

TEST(Runtime, PipelinedAnswersKeepTheirOrderAroundAWaitingRoute) {
  Agent agent(opener_sleeping("1"));
  wait_until_ready(agent);
  auto connection = agent.connect();
  connection.send(request_text("GET", kOpenUrl, kAppOrigin) + request_text("GET", kCanOpen, kAppOrigin) +
                  request_text("GET", "/nothing-here", kAppOrigin) + request_text("GET", "/health-check", kAppOrigin) +
                  request_text("GET", "/can-open?user_id=nobody", kAppOrigin));
  for (const std::string& expected : std::vector<std::string>{R"({"opened":true})", kCanOpenTrue, "404 Not Found (/nothing-here)",
        R"({"healthy":true,"currentVersion":"0.0.8","autostartEnabled":true})", R"({"canOpen":false})"}) {
    EXPECT_EQ(connection.read_response().body, expected);
  }
}

TEST(Runtime, StopWhileOpenersHangEndsAfterGraceAndMercyWithExitZero) {
  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "/shutdown");
    Agent agent(opener_sleeping("60"));
    wait_until_ready(agent);
    auto openers = hang_openers(agent, kHangingOpeners);

    const auto stopped = steady_clock::now();
    if (by_signal) {
      agent.stop(SIGTERM);
    } else {
      EXPECT_EQ(agent.get("/shutdown").body, R"({"success":true})");
    }
    // Grace and mercy periods together are five seconds; the margin only guards against a hang.
    const auto exit_code = agent.wait_exit(12s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - stopped);
    std::cout << "[ MEASURE  ] exited " << took.count() << " ms after the stop, with " << kHangingOpeners
              << " openers hanging\n";
    ASSERT_EQ(exit_code, 0) << agent.stderr_text();
    EXPECT_EQ(count_of(agent.log_text(), record("app", "INFO", "OK .....")), 1u) << agent.log_text();
    for (auto& opener : openers) EXPECT_EQ(opener.read_until_closed(2s), "") << "an opener was answered";
  }
}

TEST(Runtime, FirstAnswerComesWhileTheLoginItemRegistrationWaits) {
  AgentOptions options;
  options.env = {{"HOSTLET_FAKE_OSASCRIPT_SLEEP", "3"}};
  Agent agent(options);
  agent.wait_until_listening();
  EXPECT_EQ(agent.get(kCanOpen).body, kCanOpenTrue);
  // The fake osascript records its script once its sleep is over.
  EXPECT_TRUE(agent.osascript_scripts().empty()) << "the registration was over before the first answer";
  EXPECT_FALSE(contains(agent.log_text(), "App Ready!")) << "the setup hook ended before the registration";

  wait_until_ready(agent);
  EXPECT_EQ(agent.osascript_scripts().size(), 1u);
  EXPECT_EQ(agent.login_items().size(), 1u);
}

}  // namespace
}  // namespace hostlet::e2e
