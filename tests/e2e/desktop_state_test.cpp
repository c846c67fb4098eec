// Reading the desktop state file: defaults, broken files, null and unknown keys, location settings.

#include <filesystem>

#include <gtest/gtest.h>

#include "agent.hpp"

namespace hostlet::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kParseError = debug_record_prefix("error while parsing desktop_state: ");
const std::string kNotFound = debug_record("desktop_state file not found");

TEST(DesktopState, MissingFileAdmitsOnlyTheDefaultOrigin) {
    AgentOptions options;
    options.desktop_state = std::nullopt;
    Agent agent(options);
    agent.wait_until_listening();

    EXPECT_EQ(agent.get("/health-check", kAppOrigin).status, 403);
    const auto mark = agent.log_size();
    const auto response = agent.get("/can-open?user_id=u1", kDefaultAppOrigin);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"canOpen":false})");
    const auto log = agent.log_since(mark);
    // One read for the origin and the service alike.
    EXPECT_EQ(count_of(log, kNotFound), 1u) << log;
    EXPECT_TRUE(contains(log, debug_record("desktop_state.executable_path not exists"))) << log;

    // A request that waits for a thread reads it again when it starts.
    const auto open_mark = agent.log_size();
    EXPECT_EQ(agent.get("/open-url?user_id=u1&path=x", kDefaultAppOrigin).body, R"({"opened":false})");
    EXPECT_EQ(count_of(agent.log_since(open_mark), kNotFound), 2u) << agent.log_since(open_mark);
}

TEST(DesktopState, DirectoryInPlaceOfTheFileGivesDefaultsSilently) {
    AgentOptions options;
    options.desktop_state = std::nullopt;
    options.before_start = [](Agent& agent) { fs::create_directory(agent.desktop_state_path()); };
    Agent agent(options);
    agent.wait_until_listening();

    EXPECT_EQ(agent.get("/health-check", kAppOrigin).status, 403);
    EXPECT_EQ(agent.get("/can-open?user_id=u1", kDefaultAppOrigin).body, R"({"canOpen":false})");
    const auto log = agent.log_text();
    EXPECT_TRUE(contains(log, debug_record("desktop_state.executable_path not exists"))) << log;
    EXPECT_FALSE(contains(log, kNotFound)) << log;
    EXPECT_FALSE(contains(log, kParseError)) << log;
}

TEST(DesktopState, UnusableFileRefusesEveryOriginAndLogsWhy) {
    const std::vector<std::string> contents = {
        "",
        "  \n",
        "{",
        R"({"appOrigin":"http://localhost:3000"} trailing)",
        "[]",
        "null",
        R"("http://localhost:3000")",
        R"({"appOrigin":5})",
        R"({"appOrigin":["http://localhost:3000"]})",
        R"({"appOrigin":"http://localhost:3000","authedUserIDs":"u1"})",
        R"({"appOrigin":"http://localhost:3000","authedUserIDs":["u1",2]})",
        R"({"appOrigin":"http://localhost:3000","executablePath":3})",
        R"({"appOrigin":"http://localhost:3000","protocol":true})",
        "{\"appOrigin\":\"http://localhost:3000\",\"protocol\":\"morvex\xff\"}",  // not UTF-8
    };
    Agent agent;
    agent.wait_until_listening();
    for (const auto& content : contents) {
        SCOPED_TRACE(testing::PrintToString(content));
        agent.write_desktop_state(content);
        const auto mark = agent.log_size();
        for (const auto origin : {kAppOrigin, kDefaultAppOrigin}) {
            const auto response = agent.get("/can-open?user_id=u1", origin);
            EXPECT_EQ(response.status, 403);
            EXPECT_EQ(response.body, "403 Forbidden (/can-open?user_id=u1)");
        }
        EXPECT_TRUE(contains(agent.log_since(mark), kParseError)) << agent.log_since(mark);
    }
}

// A file over 1 MiB is unusable, and it is never read: a sparse file of 64 GiB costs
// nothing, and a file of exactly 1 MiB is still read.
TEST(DesktopState, FileOverOneMebibyteIsUnusableAndNotRead) {
    struct Case {
        std::uintmax_t size;
        bool usable;
    };
    const std::vector<Case> cases = {
        {1024 * 1024, true},
        {1024 * 1024 + 1, false},
        {std::uintmax_t{64} << 30, false},
    };
    Agent agent;
    agent.wait_until_listening();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The standard state padded with white space, or followed by a hole (a sparse file).
        const std::string state = agent.expand(kStandardDesktopState);
        if (c.usable) {
            agent.write_desktop_state(state + std::string(c.size - state.size(), ' '));
        } else {
            agent.write_desktop_state(state);
            fs::resize_file(agent.desktop_state_path(), c.size);
        }
        const auto mark = agent.log_size();
        const auto response = agent.get("/can-open?user_id=u1");
        if (c.usable) {
            EXPECT_EQ(response.body, R"({"canOpen":true})");
        } else {
            EXPECT_EQ(response.status, 403);
            EXPECT_TRUE(
                contains(agent.log_since(mark),
                         debug_record("error while parsing desktop_state: the file is " + std::to_string(c.size) +
                                      " bytes, more than the limit of 1048576 bytes (1 MiB)")))
                << agent.log_since(mark);
        }
    }
}

TEST(DesktopState, KeysAreExactNullMeansAbsentAndOthersAreIgnored) {
    struct Case {
        std::string state;
        std::string_view origin;
        std::string target;
        int status;
        std::string body;
        std::string log;  // a debug message the request must log, if any
    };
    const std::vector<Case> cases = {
        {"{}", kDefaultAppOrigin, "/health-check", 200, "", ""},
        {R"({"appOrigin":null})", kDefaultAppOrigin, "/health-check", 403, "403 Forbidden (/health-check)", ""},
        {R"({"appOrigin":"http://localhost:3000","AuthedUserIDs":["u1"],"executablePath":"@APP_EXE@"})", kAppOrigin,
         "/can-open?user_id=u1", 200, R"({"canOpen":false})", "desktop_state.authed_user_ids not exists"},
        {R"({"appOrigin":"http://localhost:3000","authedUserIDs":null,"executablePath":"@APP_EXE@"})", kAppOrigin,
         "/can-open?user_id=u1", 200, R"({"canOpen":false})", "desktop_state.authed_user_ids not exists"},
        {R"({"appOrigin":"http://localhost:3000","authedUserIDs":["u1"],"executablePath":"@APP_EXE@",)"
         R"("extra":{"nested":[1,{"x":null}]},"protocol":null})",
         kAppOrigin, "/can-open?user_id=u1", 200, R"({"canOpen":true})", ""},
    };
    Agent agent;
    agent.wait_until_listening();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        agent.write_desktop_state(c.state);
        const auto mark = agent.log_size();
        const auto response = agent.get(c.target, c.origin);
        EXPECT_EQ(response.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(response.body, c.body);
        }
        const auto log = agent.log_since(mark);
        if (!c.log.empty()) {
            EXPECT_TRUE(contains(log, debug_record(c.log))) << log;
        }
        EXPECT_FALSE(contains(log, kParseError)) << log;
    }
}

// Any site can send "Origin: null" from a sandboxed frame, and an empty value names no site:
// a desktop state naming either admits nobody.
TEST(DesktopState, NullOrEmptyAppOriginAdmitsNoRequest) {
    Agent agent;
    agent.wait_until_listening();
    for (const std::string origin : {"null", ""}) {
        SCOPED_TRACE("appOrigin \"" + origin + "\"");
        agent.write_desktop_state(R"({"appOrigin":")" + origin +
                                  R"(","authedUserIDs":["u1"],"executablePath":"@APP_EXE@"})");
        const auto response = agent.get("/can-open?user_id=u1", origin);
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(response.body, "403 Forbidden (/can-open?user_id=u1)");
    }
    // The origin that the state names is still admitted.
    agent.write_desktop_state(kStandardDesktopState);
    EXPECT_EQ(agent.get("/can-open?user_id=u1", kAppOrigin).body, R"({"canOpen":true})");
}

TEST(DesktopState, IsReadAfreshOnEveryRequest) {
    Agent agent;
    agent.wait_until_listening();
    EXPECT_EQ(agent.get("/can-open?user_id=u2").body, R"({"canOpen":false})");

    agent.write_desktop_state(
        R"({"appOrigin":"http://localhost:3000","authedUserIDs":["u2"],"executablePath":"@APP_EXE@"})");
    EXPECT_EQ(agent.get("/can-open?user_id=u2").body, R"({"canOpen":true})");

    agent.remove_desktop_state();
    EXPECT_EQ(agent.get("/can-open?user_id=u2", kAppOrigin).status, 403);
    EXPECT_EQ(agent.get("/health-check", kDefaultAppOrigin).status, 200);
}

TEST(DesktopState, LocationSettingIsJoinedOntoTheAppLocation) {
    struct Case {
        std::string setting;
        std::optional<std::string> file;  // where the standard state is written, placeholders expanded
    };
    const std::vector<Case> cases = {
        {"@TMP@/elsewhere/state.json", "@TMP@/elsewhere/state.json"},
        {"config/state.json", "@APP_DIR@/config/state.json"},
        {"", std::nullopt},  // names the app location itself, a directory: defaults
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        AgentOptions options;
        options.env = {{"HOSTLET_DESKTOP_STATE_FILE_LOCATION", c.setting}};
        // A desktop.json in the default place admits another origin, so reading it would show.
        options.desktop_state = R"({"appOrigin":"http://default-place.example"})";
        if (c.file) {
            options.before_start = [file = *c.file](Agent& agent) {
                write_file(agent.expand(file), agent.expand(kStandardDesktopState));
            };
        }
        Agent agent(options);
        agent.wait_until_listening();

        if (c.file) {
            EXPECT_EQ(agent.get("/can-open?user_id=u1", kAppOrigin).body, R"({"canOpen":true})");
        } else {
            EXPECT_EQ(agent.get("/health-check", kDefaultAppOrigin).status, 200);
            EXPECT_FALSE(contains(agent.log_text(), kNotFound));
            EXPECT_FALSE(contains(agent.log_text(), kParseError));
        }
        EXPECT_EQ(agent.get("/health-check", "http://default-place.example").status, 403);
    }
}

}  // namespace
}  // namespace hostlet::e2e
