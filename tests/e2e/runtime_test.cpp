// The runtime: handlers that wait on system processes run beside the event loops, so the
// loops go on serving; a stop still ends the agent on time; start-up serves before the
// login-item registration. Waiting is bounded: each kind of process waits in a lane of its
// own, every process has a deadline, a job whose client has gone never starts, an /open-url
// that cannot start soon is answered at once, and polls share one status query.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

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
// As many openers as can run at once.
constexpr std::size_t kAllOpeners = 64;
const std::string kHealthy = R"({"healthy":true,"currentVersion":"0.0.8","autostartEnabled":true})";

AgentOptions opener_sleeping(std::string seconds) {
    AgentOptions options;
    options.env = {{"HOSTLET_FAKE_OPENER_SLEEP", std::move(seconds)}};
    return options;
}

AgentOptions osascript_sleeping(std::string seconds) {
    AgentOptions options;
    options.env = {{"HOSTLET_FAKE_OSASCRIPT_SLEEP", std::move(seconds)}};
    return options;
}

std::chrono::milliseconds since(steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
}

bool opened_for(const Agent& agent, std::string_view url) {
    try {
        return std::ranges::any_of(agent.opener_calls(), [&](const OpenerCall& call) {
            return call.args == std::vector<std::string>{std::string(url)};
        });
    } catch (const std::runtime_error&) {
        return false;  // a record half written by an opener that is starting right now
    }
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

std::size_t running_openers(const Agent& agent) { return agent.child_pids("fake-opener").size(); }

const std::string kTooLate = debug_record("open-url could not start within 3 s; nothing was opened");

// As many /open-url requests as openers can run at once, each on a connection of its own,
// once each has started its opener, or has been answered because it could not start within
// 3 s (a thread can take that long to come up on a very busy machine).
std::vector<Connection> fill_the_opener_lane(Agent& agent) {
    std::vector<Connection> connections;
    for (std::size_t i = 0; i < kAllOpeners; ++i) {
        connections.push_back(agent.connect());
        connections.back().send(request_text("GET", kOpenUrl, kAppOrigin));
    }
    // A machine too busy to settle within the time leaves fewer openers running; the callers
    // that need them all skip then.
    const auto settled = [&] { return running_openers(agent) + count_of(agent.log_text(), kTooLate) == kAllOpeners; };
    eventually(settled, 10s);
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
                    request_text("GET", "/nothing-here", kAppOrigin) +
                    request_text("GET", "/health-check", kAppOrigin) +
                    request_text("GET", "/can-open?user_id=nobody", kAppOrigin));
    for (const std::string& expected : std::vector<std::string>{
             R"({"opened":true})", kCanOpenTrue, "404 Not Found (/nothing-here)",
             R"({"healthy":true,"currentVersion":"0.0.8","autostartEnabled":true})", R"({"canOpen":false})"}) {
        EXPECT_EQ(connection.read_response().body, expected);
    }
}

// A request pipelined behind one whose job waits stays unread until that job's answer is
// written; meanwhile the agent still watches for the client leaving, without spinning.
TEST(Runtime, ARequestPipelinedBehindAWaitingJobCostsNoProcessorTime) {
    struct Case {
        std::string target;
        AgentOptions options;
        std::string child;  // the process the job waits for
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"/enable-autostart", osascript_sleeping("3"), "osascript", R"({"success":true})"},
        {kOpenUrl, opener_sleeping("3"), "fake-opener", R"({"opened":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Agent agent(c.options);
        wait_until_ready(agent);
        auto connection = agent.connect();
        connection.send(request_text("GET", c.target, kAppOrigin));
        ASSERT_TRUE(eventually([&] { return agent.child_pids(c.child).size() == 1; }));

        const auto cpu_before = agent.cpu_time();
        const auto waited_from = steady_clock::now();
        connection.send(request_text("GET", kCanOpen, kAppOrigin));
        EXPECT_EQ(connection.read_response().body, c.answer);
        const auto cpu = agent.cpu_time() - cpu_before;
        const auto waited = since(waited_from);
        EXPECT_EQ(connection.read_response().body, kCanOpenTrue);
        std::cout << "[ MEASURE  ] " << cpu.count() << " ms of processor time in " << waited.count()
                  << " ms with a request pipelined behind " << c.target << "\n";
        EXPECT_GE(waited, 1s) << "the job did not wait";
        EXPECT_LT(cpu * 5, waited) << "more than a fifth of a processor while the job waited";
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
    EXPECT_EQ(agent.osascript_scripts().size(), 2u);  // a look at the list and a make
    EXPECT_EQ(agent.login_items().size(), 1u);
}

TEST(Runtime, HungOpenersHoldUpNeitherTheHealthCheckNorTheAutostartCommands) {
    Agent agent(opener_sleeping("30"));
    wait_until_ready(agent);
    auto openers = fill_the_opener_lane(agent);

    for (const auto& [target, expected] : std::vector<std::pair<std::string, std::string>>{
             {"/health-check", kHealthy}, {"/enable-autostart", R"({"success":true})"}}) {
        SCOPED_TRACE(target);
        const auto asked = steady_clock::now();
        EXPECT_EQ(agent.get(target).body, expected);
        // The fake osascript takes milliseconds; the openers hang for another half minute.
        EXPECT_LT(since(asked), 5s);
        std::cout << "[ MEASURE  ] " << target << " answered in " << since(asked).count() << " ms with " << kAllOpeners
                  << " openers hanging\n";
    }
}

TEST(Runtime, AHungOsascriptHoldsUpNoOpener) {
    Agent agent(osascript_sleeping("30"));
    agent.wait_until_listening();  // the registration at start hangs too
    std::vector<Connection> polls;
    for (std::size_t i = 0; i < kAllOpeners; ++i) {
        polls.push_back(agent.connect());
        polls.back().send(request_text("GET", "/health-check", kAppOrigin));
    }
    EXPECT_EQ(agent.get(kOpenUrl).body, R"({"opened":true})");
    EXPECT_TRUE(opened_for(agent, "morvex://x"));
}

TEST(Runtime, PollsThatArriveWhileAStatusQueryRunsShareItsAnswer) {
    // Within the health check's second, so that the polls can wait for the query's own answer.
    Agent agent(osascript_sleeping("0.5"));
    wait_until_ready(agent);
    const auto looks = [&] {
        return static_cast<std::size_t>(
            std::ranges::count(agent.osascript_scripts(),
                               std::string(R"(tell application "System Events" to count (every login item whose name is "MorvexHostlet"))")));
    };
    const auto registration_looks = looks();
    constexpr std::size_t kPolls = 100;
    std::vector<Connection> polls;
    for (std::size_t i = 0; i < kPolls; ++i) {
        polls.push_back(agent.connect());
        polls.back().send(request_text("GET", "/health-check", kAppOrigin));
    }
    for (auto& poll : polls) EXPECT_EQ(poll.read_response().body, kHealthy);
    // The fake records its script once its sleep is over.
    ASSERT_TRUE(eventually([&] { return agent.child_pids("osascript").empty(); }));
    const auto queries = looks() - registration_looks;
    std::cout << "[ MEASURE  ] " << kPolls << " polls started osascript " << queries << " times\n";
    EXPECT_GE(queries, 1u);
    EXPECT_LE(queries, 5u);
}

// A job queued behind a running change takes the origin guard again when it starts.
TEST(Runtime, AQueuedJobTakesTheOriginGuardAgainWhenItStarts) {
    Agent agent(osascript_sleeping("2"));
    wait_until_ready(agent);
    auto running = agent.connect();
    running.send(request_text("GET", "/disable-autostart", kAppOrigin));
    ASSERT_TRUE(eventually([&] { return agent.child_pids("osascript").size() == 1; }));  // its look at the list runs
    auto queued = agent.connect();
    queued.send(request_text("GET", "/enable-autostart", kAppOrigin));
    // The queued one has passed the guard by now; the running change takes four seconds, a
    // look at the list and a delete.
    std::this_thread::sleep_for(1s);
    agent.write_desktop_state(R"({"appOrigin":"http://localhost:4000","authedUserIDs":["u1"]})");
    EXPECT_EQ(running.read_response().status, 200);
    EXPECT_EQ(queued.read_response().status, 403);
    EXPECT_TRUE(agent.login_items().empty());
}

TEST(Runtime, AnOpenerThatOutlivesItsDeadlineIsKilledAndReaped) {
    Agent agent(opener_sleeping("30"));
    wait_until_ready(agent);
    auto openers = hang_openers(agent, 4);
    const std::string killed = debug_record(
        "error while opening app (morvex://x): shell error: failed to open: Scoped shell IO error: "
        "fake-opener did not end within 10 s and was killed");
    // Ten seconds after it started, each opener is killed and its request answered.
    EXPECT_TRUE(eventually([&] { return count_of(agent.log_text(), killed) == openers.size(); }, 20s))
        << agent.log_text();
    for (auto& opener : openers) EXPECT_EQ(opener.read_response().body, R"({"opened":false})");
    EXPECT_EQ(agent.child_pids(), std::vector<pid_t>{});  // no zombie left behind
}

// A change queued behind a running one never starts once its client has gone, also when the
// client had sent more behind it than the agent reads at once, which waits unread.
TEST(Runtime, AQueuedChangeWhoseClientLeftIsNeverMade) {
    Agent agent(osascript_sleeping("2"));
    wait_until_ready(agent);
    auto running = agent.connect();
    running.send(request_text("GET", "/disable-autostart", kAppOrigin));
    ASSERT_TRUE(eventually([&] { return agent.child_pids("osascript").size() == 1; }));  // its osascript runs

    for (const std::string& behind :
         {std::string(), request_text("GET", "/can-open?user_id=" + std::string(16 * 1024, 'u'), kAppOrigin)}) {
        std::optional<Connection> gone = agent.connect();
        gone->send(request_text("GET", "/enable-autostart", kAppOrigin) + behind);
        // Time for the job to be queued, so that the watch on the waiting connection is what sees
        // the client leave (on a slower machine the look before queuing sees it, and that passes too).
        std::this_thread::sleep_for(300ms);
        gone.reset();
    }
    const std::string never_made =
        debug_record("the client of /enable-autostart closed its connection before it could start; nothing was run");
    EXPECT_TRUE(eventually([&] { return count_of(agent.log_text(), never_made) == 2; })) << agent.log_text();
    EXPECT_EQ(running.read_response().body, R"({"success":true})");
    // The lane runs its jobs in order: one queued now starts after any left from before.
    EXPECT_EQ(agent.get("/disable-autostart").body, R"({"success":false})");  // nothing left to delete
    const auto scripts = agent.osascript_scripts();
    ASSERT_EQ(scripts.size(), 6u);
    // The registration at start, then the two disables: each counts the agent's entries first.
    for (const auto& [at, command] : std::vector<std::pair<std::size_t, std::string>>{{0, "count (every"},
                                                                                      {1, "make login item"},
                                                                                      {2, "count (every"},
                                                                                      {3, "delete login item"},
                                                                                      {4, "count (every"},
                                                                                      {5, "delete login item"}}) {
        EXPECT_TRUE(contains(scripts[at], command)) << scripts[at];
    }
    EXPECT_TRUE(agent.login_items().empty());
}

// On a Mac's first start the registration may wait two minutes on the Automation prompt. Changes
// asked for meanwhile, whose page then gave up, never run: each waits behind the registration in
// the change lane, where its client's leaving takes it back.
TEST(Runtime, ChangesWhosePageGaveUpDuringTheRegistrationAtStartNeverRun) {
    AgentOptions options;
    options.env = {{"HOSTLET_FAKE_OSASCRIPT_SLEEP", "60"}, {"HOSTLET_FAKE_OSASCRIPT_WAKE", "@TMP@/wake"}};
    Agent agent(options);
    agent.wait_until_listening();
    ASSERT_TRUE(eventually([&] { return agent.child_pids("osascript").size() == 1; }));  // the registration waits

    for (const std::string target : {"/disable-autostart", "/disable-autostart", "/enable-autostart"}) {
        std::optional<Connection> gone = agent.connect();
        gone->send(request_text("GET", target, kAppOrigin));
        // Time for the job to be queued, so that it is the wait for its turn that its client leaves.
        std::this_thread::sleep_for(300ms);
        gone.reset();
    }
    const auto never_made = [](std::string_view path) {
        return debug_record("the client of " + std::string(path) +
                            " closed its connection before it could start; nothing was run");
    };
    EXPECT_TRUE(eventually([&] {
        return count_of(agent.log_text(), never_made("/disable-autostart")) == 2 &&
               count_of(agent.log_text(), never_made("/enable-autostart")) == 1;
    })) << agent.log_text();

    write_file(agent.tmp_dir() / "wake", "");
    wait_until_ready(agent);
    ASSERT_TRUE(eventually([&] { return agent.child_pids("osascript").empty(); }));
    // Only the registration's count and make ran: the entry it made is still there.
    EXPECT_EQ(agent.osascript_scripts().size(), 2u);
    EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{{"MorvexHostlet", agent.bundle_path().string()}}));
}

// Jobs queued behind openers that hang never start once their client has gone, and one that
// cannot start within 3 s is answered then.
TEST(Runtime, QueuedOpenUrlsWhoseClientLeftOrThatCannotStartSoonNeverRun) {
    Agent agent(opener_sleeping("30"));
    wait_until_ready(agent);
    const auto filling = steady_clock::now();
    auto openers = fill_the_opener_lane(agent);
    if (running_openers(agent) != kAllOpeners)
        GTEST_SKIP() << "the machine was too busy to start " << kAllOpeners << " openers within 3 s";
    // The first openers are killed at their 10 s deadline, which frees the lane: the jobs queued
    // below must find it full for the 3 s they may wait.
    if (const auto filled_after = since(filling); filled_after > 5s)
        GTEST_SKIP() << "the machine was too busy: the lane took " << filled_after.count()
                     << " ms to fill, so its first openers would end before a queued job's 3 s";

    std::optional<Connection> gone = agent.connect();
    gone->send(request_text("GET", "/open-url?path=gone&user_id=u1", kAppOrigin));
    auto late = agent.connect();
    const auto asked = steady_clock::now();
    late.send(request_text("GET", "/open-url?path=late&user_id=u1", kAppOrigin));
    gone.reset();  // this client gives up at once
    EXPECT_TRUE(agent.wait_for_log(
        debug_record("the client of /open-url closed its connection before it could start; nothing was run")))
        << agent.log_text();

    // Answered after its three seconds, without opening anything.
    EXPECT_EQ(late.read_response().body, R"({"opened":false})");
    const auto answered_after = since(asked);
    std::cout << "[ MEASURE  ] a queued /open-url was answered after " << answered_after.count() << " ms\n";
    EXPECT_GE(answered_after, 2900ms);
    EXPECT_EQ(count_of(agent.log_text(), kTooLate), 1u);

    // Once the hung openers are killed at their deadline, the lane runs its jobs in order: one
    // queued now starts after any left from before. A busy machine may take its time to kill
    // and reap them, so the test waits for that rather than for their answers.
    EXPECT_TRUE(eventually([&] { return running_openers(agent) == 0; }, 60s));
    for (auto& opener : openers) EXPECT_EQ(opener.read_response().body, R"({"opened":false})");
    auto after = agent.connect();
    after.send(request_text("GET", "/open-url?path=after&user_id=u1", kAppOrigin));
    EXPECT_TRUE(eventually([&] { return opened_for(agent, "morvex://after"); }, 10s));
    EXPECT_FALSE(opened_for(agent, "morvex://gone"));
    EXPECT_FALSE(opened_for(agent, "morvex://late"));
    // Before the web client's five seconds, unless the machine held the agent up.
    if (answered_after >= 5s)
        GTEST_SKIP() << "the machine was too busy: the queued /open-url was answered after " << answered_after.count()
                     << " ms, not within the web client's 5 s";
}

}  // namespace
}  // namespace hostlet::e2e
