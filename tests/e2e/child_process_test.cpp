// The system programs that the agent starts: a flood of output neither grows the agent's memory
// nor leaves a zombie, and no program outlives the agent, however it is stopped.

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent.hpp"
#include "ready.hpp"

namespace hostlet::e2e {
namespace {

namespace fs = std::filesystem;

bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

TEST(ChildProcess, AnOsascriptThatFloodsItsOutputIsKilledAndTheAgentsMemoryStaysFlat) {
    AgentOptions options;
    // An osascript that answers the count of the agent's entries with 300 MB.
    options.env = {{"PATH", "@TMP@/flooding-bin:/usr/bin:/bin"}};
    options.before_start = [](Agent& agent) {
        write_file(agent.tmp_dir() / "flooding-bin/osascript",
                   "#!/bin/sh\n"
                   "case \"$2\" in *' to count ('*) head -c 300000000 /dev/zero | tr '\\0' a ;; esac\n");
        fs::permissions(agent.tmp_dir() / "flooding-bin/osascript", fs::perms::owner_all);
    };
    Agent agent(options);
    wait_until_ready(agent);
    const std::size_t peak_before = agent.peak_resident_kib();

    EXPECT_EQ(agent.get("/health-check").body, R"({"healthy":true,"currentVersion":"0.0.8","autostartEnabled":false})");
    EXPECT_TRUE(contains(agent.log_text(), "osascript wrote more than 1 MiB to its standard output and was killed"))
        << agent.log_text();
    // Reading the whole flood took over 500 MB.
    const std::size_t peak_after = agent.peak_resident_kib();
    std::cout << "[ MEASURE  ] peak resident memory " << peak_before << " KiB before a 300 MB flood, " << peak_after
              << " KiB after\n";
    EXPECT_LT(peak_after, peak_before + 64 * 1024);
    EXPECT_EQ(agent.child_pids(), std::vector<pid_t>{});  // killed and reaped
}

// The agent's exit is the deadline of every program that a call still waits on: the opener of
// an /open-url in flight, and the osascript of the start-up registration.
TEST(ChildProcess, NoChildOutlivesTheAgentWhicheverWayItIsStopped) {
    for (const std::string way : {"SIGTERM", "SIGINT", "/shutdown"}) {
        SCOPED_TRACE(way);
        AgentOptions options;
        options.env = {{"HOSTLET_FAKE_OPENER_SLEEP", "60"}, {"HOSTLET_FAKE_OSASCRIPT_SLEEP", "60"}};
        Agent agent(options);
        agent.wait_until_listening();
        std::vector<Connection> openers;
        for (int i = 0; i < 3; ++i) {
            openers.push_back(agent.connect());
            openers.back().send(request_text("GET", "/open-url?path=x&user_id=u1", kAppOrigin));
        }
        ASSERT_TRUE(eventually([&] { return agent.child_pids("fake-opener").size() == 3; }, 10s));
        ASSERT_EQ(agent.child_pids("osascript").size(), 1u);  // the registration still sleeps
        const auto children = agent.child_pids();

        if (way == "/shutdown") {
            EXPECT_EQ(agent.get("/shutdown").body, R"({"success":true})");
        } else {
            agent.stop(way == "SIGTERM" ? SIGTERM : SIGINT);
        }
        // Not through wait_exit, which would end what the agent left behind itself.
        EXPECT_TRUE(eventually([&] { return std::ranges::all_of(children, gone); }, 30s));
        EXPECT_EQ(agent.wait_exit(), 0) << agent.stderr_text();
    }
}

}  // namespace
}  // namespace hostlet::e2e
