// /health-check and the autostart endpoints against the fake login-items list.

#include <chrono>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "agent.hpp"
#include "ready.hpp"

namespace hostlet::e2e {
namespace {

const std::string kSuccess = R"({"success":true})";
const std::string kFailure = R"({"success":false})";

std::string health(bool autostart_enabled) {
    return std::string(R"({"healthy":true,"currentVersion":"0.0.8","autostartEnabled":)") +
           (autostart_enabled ? "true" : "false") + "}";
}

std::string script(std::string_view command) {
    return std::string(R"(tell application "System Events" to )").append(command);
}

const std::string kHealthCheck = request_text("GET", "/health-check", kAppOrigin);

TEST(Autostart, HealthCheckFollowsDisableAndEnable) {
    Agent agent;
    wait_until_ready(agent);
    const std::string make = script(R"(make login item at end with properties {name:"MorvexHostlet",path:")" +
                                    agent.bundle_path().string() + R"(",hidden:false})");
    const std::string remove = script(R"(delete login item "MorvexHostlet")");
    const std::string count = script(R"(count (every login item whose name is "MorvexHostlet"))");

    EXPECT_EQ(agent.get("/health-check").body, health(true));
    EXPECT_EQ(agent.get("/disable-autostart").body, kSuccess);
    EXPECT_TRUE(agent.login_items().empty());
    EXPECT_EQ(agent.get("/health-check").body, health(false));
    EXPECT_EQ(agent.get("/enable-autostart").body, kSuccess);
    EXPECT_EQ(agent.login_items().size(), 1u);
    EXPECT_EQ(agent.get("/health-check").body, health(true));

    // HEAD runs the command too.
    EXPECT_EQ(agent.head("/disable-autostart").status, 200);
    EXPECT_TRUE(agent.login_items().empty());
    EXPECT_EQ(agent.head("/enable-autostart").status, 200);
    EXPECT_EQ(agent.login_items().size(), 1u);

    // Each change counts the agent's entries first; each health check asks afresh, nothing cached.
    EXPECT_EQ(agent.osascript_scripts(), (std::vector<std::string>{count, make, count, count, remove, count, count,
                                                                   make, count, count, remove, count, make}));
}

TEST(Autostart, DisablingTwiceFailsAndEnablingTwiceKeepsOneEntry) {
    Agent agent;
    wait_until_ready(agent);
    EXPECT_EQ(agent.get("/disable-autostart").body, kSuccess);

    const auto mark = agent.log_size();
    EXPECT_EQ(agent.get("/disable-autostart").body, kFailure);  // nothing left to delete
    EXPECT_TRUE(contains(agent.log_since(mark),
                         debug_record("error while disabling autostart: failed to execute apple script with status 1")))
        << agent.log_since(mark);

    EXPECT_EQ(agent.get("/enable-autostart").body, kSuccess);
    EXPECT_EQ(agent.get("/enable-autostart").body, kSuccess);
    EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{{"MorvexHostlet", agent.bundle_path().string()}}));
}

// System Events keeps every entry it is asked to make, and deletes the first of a name at a
// time: the agent looks first, so that the list holds one entry of its name, opening the
// place it last started from.
TEST(Autostart, TheLoginItemsHoldOneEntryForTheAgentAfterStartsAMoveAndDisable) {
    const LoginItem other{"Other", "/Applications/Other.app"};
    AgentOptions options;
    options.before_start = [&](Agent& starting) { starting.set_login_items({other}); };
    Agent agent(options);
    wait_until_ready(agent);
    const LoginItem here{"MorvexHostlet", agent.bundle_path().string()};
    EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{other, here}));
    for (int start = 2; start <= 4; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        agent.restart();
        wait_until_ready(agent);
        EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{other, here}));
    }
    EXPECT_EQ(agent.get("/enable-autostart").body, kSuccess);
    EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{other, here}));

    // The bundle moved: the agent starts from another folder, with the same list.
    agent.stop();
    ASSERT_EQ(agent.wait_exit(), 0);
    AgentOptions moved_options;
    moved_options.env = {{"HOSTLET_FAKE_LOGIN_ITEMS", (agent.tmp_dir() / "login-items").string()}};
    Agent moved(moved_options);
    wait_until_ready(moved);
    const LoginItem moved_here{"MorvexHostlet", moved.bundle_path().string()};
    EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{other, moved_here}));

    // Copies from here and from earlier places, as starts without the look left them.
    agent.set_login_items({here, other, moved_here, here});
    moved.restart();
    wait_until_ready(moved);
    EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{other, moved_here}));

    agent.set_login_items({here, other, moved_here});
    EXPECT_EQ(moved.get("/disable-autostart").body, kSuccess);
    EXPECT_EQ(agent.login_items(), std::vector<LoginItem>{other});
}

// The agent with a fake osascript that sleeps a minute, as one waiting on the Automation
// prompt does, until the test creates the file `wake` in its temp dir (or while it is there).
AgentOptions osascript_waiting_for_wake() {
    AgentOptions options;
    options.env = {{"HOSTLET_FAKE_OSASCRIPT_SLEEP", "60"}, {"HOSTLET_FAKE_OSASCRIPT_WAKE", "@TMP@/wake"}};
    return options;
}

void wake_osascript(const Agent& agent) { write_file(agent.tmp_dir() / "wake", ""); }
void hold_osascript(const Agent& agent) { std::filesystem::remove(agent.tmp_dir() / "wake"); }

// Whether every osascript the agent started has ended, within a generous time.
bool osascript_runs_end(const Agent& agent) {
    return eventually([&] { return agent.child_pids("osascript").empty(); }, 10s);
}

// `count` health checks at once, each on a connection of its own: their answers' bodies.
std::vector<std::string> concurrent_health_checks(Agent& agent, std::size_t count) {
    std::vector<Connection> polls;
    for (std::size_t i = 0; i < count; ++i) {
        polls.push_back(agent.connect());
        polls.back().send(kHealthCheck);
    }
    std::vector<std::string> bodies;
    for (auto& poll : polls) bodies.push_back(poll.read_response().body);
    return bodies;
}

constexpr std::size_t kPolls = 64;
// Before a web client gives up on the agent (its default is five seconds).
constexpr auto kAnswerBound = std::chrono::seconds(5);

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The first start on a Mac: the registration and the status query wait on the Automation
// prompt. Polls are answered meanwhile, with false, since the agent has learned nothing yet.
TEST(Autostart, HealthChecksAreAnsweredWhileTheFirstStatusQueryWaits) {
    Agent agent(osascript_waiting_for_wake());
    agent.wait_until_listening();

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(concurrent_health_checks(agent, kPolls), std::vector<std::string>(kPolls, health(false)));
    EXPECT_LT(since(asked), kAnswerBound);
    std::cout << "[ MEASURE  ] " << kPolls << " health checks answered in " << since(asked).count()
              << " ms while osascript waits\n";
    EXPECT_EQ(
        count_of(agent.log_text(), debug_record("the autostart status query had not ended within 1 s; answered false: "
                                                "no status learned yet")),
        kPolls)
        << agent.log_text();

    // The registration's look at the list, and one status query for every poll.
    EXPECT_TRUE(eventually([&] { return agent.child_pids("osascript").size() == 2; }));
    wake_osascript(agent);
    wait_until_ready(agent);
    ASSERT_TRUE(osascript_runs_end(agent));
    EXPECT_EQ(count_of(read_file(agent.tmp_dir() / "osascript.log"), "count (every login item whose name is"), 2u);
    EXPECT_EQ(agent.get("/health-check").body, health(true));
}

// Later, the system hangs again: one query serves every poll, the polls carry the status last
// learned, and once the query ends its answer is the status that later polls carry.
TEST(Autostart, AHangingStatusQueryIsSharedAndItsAnswerServesLaterPolls) {
    AgentOptions options = osascript_waiting_for_wake();
    options.before_start = wake_osascript;
    Agent agent(options);
    wait_until_ready(agent);
    agent.set_login_items({});  // removed behind the agent's back: the next query answers false
    hold_osascript(agent);

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(concurrent_health_checks(agent, kPolls), std::vector<std::string>(kPolls, health(true)));
    EXPECT_LT(since(asked), kAnswerBound);
    EXPECT_EQ(agent.child_pids("osascript").size(), 1u);
    EXPECT_EQ(count_of(agent.log_text(),
                       debug_record("the autostart status query had not ended within 1 s; answered with the last "
                                    "status learned: true")),
              kPolls)
        << agent.log_text();

    wake_osascript(agent);
    ASSERT_TRUE(osascript_runs_end(agent));
    // The registration's look at the list, and one status query for every poll.
    EXPECT_EQ(count_of(read_file(agent.tmp_dir() / "osascript.log"), "count (every login item whose name is"), 2u);
    hold_osascript(agent);
    // The next query hangs too, and the poll carries what the last one learned.
    EXPECT_EQ(agent.get("/health-check").body, health(false));
    wake_osascript(agent);
    ASSERT_TRUE(osascript_runs_end(agent));
    EXPECT_EQ(agent.get("/health-check").body, health(false));
}

TEST(Autostart, EnabledMeansANameInTheListMatchesExactly) {
    struct Case {
        std::vector<std::string> names;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"MorvexHostlet"}, true},
        {{"Other", "MorvexHostlet"}, true},
        {{"MorvexHostlet Beta"}, false},
        {{"MorvexHostlet Beta", "MorvexHostlet"}, true},
        {{"morvexhostlet"}, false},
        {{"xMorvexHostlet"}, false},
        {{"  MorvexHostlet  "}, false},
        {{"Foo, MorvexHostlet"}, false},        // another app's name, never split at its comma
        {{"MorvexHostlet", "Bad \xff"}, true},  // other names are never read
    };
    Agent agent;
    wait_until_ready(agent);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        std::vector<LoginItem> items;
        for (const auto& name : c.names) items.push_back({name, "/Applications/x.app"});
        agent.set_login_items(items);
        EXPECT_EQ(agent.get("/health-check").body, health(c.enabled));
    }
}

// Another app's entry whose name ends in ", MorvexHostlet", or is the agent's after a space:
// the agent never takes it for its own, keeps its own entry and says so truly.
TEST(Autostart, AnotherAppsNameThatHoldsTheAgentsIsLeftAloneAndNeverCounts) {
    for (const std::string helper : {"Helper, MorvexHostlet", " MorvexHostlet"}) {
        SCOPED_TRACE(helper);
        const LoginItem other{helper, "/Applications/Helper.app"};
        AgentOptions options;
        options.before_start = [&](Agent& agent) { agent.set_login_items({other, {"MorvexHostlet", agent.bundle_path().string()}}); };
        Agent agent(options);
        wait_until_ready(agent);
        const LoginItem here{"MorvexHostlet", agent.bundle_path().string()};
        EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{other, here}));
        EXPECT_EQ(agent.get("/enable-autostart").body, kSuccess);
        EXPECT_EQ(agent.login_items(), (std::vector<LoginItem>{other, here}));
        EXPECT_EQ(agent.get("/health-check").body, health(true));

        agent.restart();
        wait_until_ready(agent);
        EXPECT_FALSE(contains(agent.log_text(), "error while enabling auto launch")) << agent.log_text();
        EXPECT_EQ(agent.get("/disable-autostart").body, kSuccess);
        EXPECT_EQ(agent.login_items(), std::vector<LoginItem>{other});
        EXPECT_EQ(agent.get("/health-check").body, health(false));
    }
}

TEST(Autostart, FailingOsascriptGivesFalseFieldsAndDebugRecords) {
    struct Case {
        std::string name;
        std::vector<EnvVar> env;
        bool osascript_on_path;
        std::string error;
        bool health_logs;  // a non-zero exit is a plain "no"; a missing program is an error
    };
    const std::vector<Case> cases = {
        {"non-zero exit",
         {{"HOSTLET_FAKE_OSASCRIPT_EXIT", "2"}},
         true,
         "failed to execute apple script with status 2",
         false},
        {"not on the search path", {}, false, "No such file or directory (os error 2)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentOptions options;
        options.env = c.env;
        options.fake_osascript_on_path = c.osascript_on_path;
        Agent agent(options);
        wait_until_ready(agent);

        auto mark = agent.log_size();
        EXPECT_EQ(agent.get("/health-check").body, health(false));
        const auto health_record = debug_record_prefix("error while checking whether autostart is enabled: ");
        if (c.health_logs) {
            EXPECT_TRUE(contains(agent.log_since(mark), health_record + c.error + "\n")) << agent.log_since(mark);
        } else {
            EXPECT_FALSE(contains(agent.log_since(mark), health_record)) << agent.log_since(mark);
        }

        for (const auto& [target, action] :
             {std::pair{"/enable-autostart", "enabling"}, {"/disable-autostart", "disabling"}}) {
            mark = agent.log_size();
            EXPECT_EQ(agent.get(target).body, kFailure);
            EXPECT_TRUE(contains(agent.log_since(mark),
                                 debug_record(std::string("error while ") + action + " autostart: " + c.error)))
                << agent.log_since(mark);
        }
    }
}

// Empty and relative search path entries name the working directory, where anyone who may
// write there could plant an osascript: they are skipped.
TEST(Autostart, OsascriptIsSoughtOnlyInAbsoluteSearchPathEntries) {
    const std::string fakes = HOSTLET_FAKES_DIR;
    const std::string not_found = record("hostlet::application", "ERROR",
                                         "error while enabling auto launch: No such file or directory (os error 2)");
    const struct {
        std::string path;
        bool fake_found;
    } cases[] = {
        {"", false},
        {":/usr/bin:/bin", false},
        {"/usr/bin::/bin", false},
        {"/usr/bin:/bin:", false},
        {".:/usr/bin", false},
        {"bin:/usr/bin", false},
        {"./bin:" + fakes + ":/usr/bin:/bin", true},
        {":" + fakes + ":/usr/bin:/bin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("PATH=" + c.path);
        AgentOptions options;
        options.fake_osascript_on_path = false;
        options.env = {{"PATH", c.path}};
        // A planted osascript in the working directory and in a directory below it.
        options.before_start = [](Agent& agent) {
            for (const auto* dir : {"", "bin/"}) {
                const auto planted = agent.work_dir() / (std::string(dir) + "osascript");
                write_file(planted, "#!/bin/sh\n: > " + (agent.tmp_dir() / "planted-ran").string() + "\n");
                std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
            }
        };
        Agent agent(options);
        agent.wait_until_listening();
        ASSERT_TRUE(agent.wait_for_log("App Ready!"));
        EXPECT_FALSE(std::filesystem::exists(agent.tmp_dir() / "planted-ran"));
        EXPECT_EQ(contains(agent.log_text(), not_found), !c.fake_found) << agent.log_text();
        EXPECT_EQ(agent.login_items().size(), c.fake_found ? 1u : 0u);
    }
}

TEST(Autostart, EnableRefusesAMissingAppPathWithoutRunningOsascript) {
    // A bare executable: removing a bundle would also break the app location,
    // which reaches the desktop state through the bundle's "../../..".
    AgentOptions options;
    options.bundle_layout = false;
    Agent agent(options);
    wait_until_ready(agent);
    std::filesystem::remove(agent.bundle_path());
    const auto runs = agent.osascript_scripts().size();

    const auto mark = agent.log_size();
    EXPECT_EQ(agent.get("/enable-autostart").body, kFailure);
    EXPECT_TRUE(
        contains(agent.log_since(mark), debug_record("error while enabling autostart: app path does not exist")))
        << agent.log_since(mark);
    EXPECT_EQ(agent.osascript_scripts().size(), runs);

    // The other two still ask the list.
    EXPECT_EQ(agent.get("/disable-autostart").body, kSuccess);
    EXPECT_EQ(agent.get("/health-check").body, health(false));
}

TEST(Autostart, RefusedOriginLeavesTheLoginItemsAlone) {
    Agent agent;
    wait_until_ready(agent);
    for (const auto target : {"/enable-autostart", "/disable-autostart", "/health-check"})
        EXPECT_EQ(agent.get(target, std::nullopt).status, 403) << target;
    EXPECT_EQ(agent.osascript_scripts().size(), 2u);  // the registration at start: a look and a make
    EXPECT_EQ(agent.login_items().size(), 1u);
}

}  // namespace
}  // namespace hostlet::e2e
