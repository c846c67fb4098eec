// /can-open: query reading and the executable and user checks, each with its debug record.

#include <filesystem>

#include <gtest/gtest.h>

#include "agent.hpp"

namespace hostlet::e2e {
namespace {

namespace fs = std::filesystem;

struct Expectation {
    bool can_open;
    std::string log;  // the debug message of the failing step; empty when it passes
};

// Requests `target` and checks the answer and the debug records it caused.
void expect_can_open(Agent& agent, const std::string& target, const Expectation& expected) {
    const auto mark = agent.log_size();
    const auto response = agent.get(target);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.body, expected.can_open ? R"({"canOpen":true})" : R"({"canOpen":false})");
    const auto log = agent.log_since(mark);
    if (expected.can_open) {
        EXPECT_FALSE(contains(log, "[DEBUG]")) << log;
    } else {
        EXPECT_TRUE(contains(log, debug_record(expected.log))) << log;
    }
}

TEST(CanOpen, QueryFieldUserIdIsReadExactlyOnce) {
    struct Case {
        std::string query;
        Expectation expected;
    };
    const std::vector<Case> cases = {
        {"", {false, "user_id not found"}},
        {"?", {false, "user_id not found"}},
        {"?user_id=u1", {true, ""}},
        {"?user_id=u1&user_id=u1", {false, "user_id not found"}},
        {"?user_id=u1&user_id=a+b", {false, "user_id not found"}},
        {"?USER_ID=u1", {false, "user_id not found"}},
        {"?user_id=u1&x=1", {true, ""}},
        {"?&&x&user_id=u1&", {true, ""}},
        {"?user%5Fid=u%31", {true, ""}},
        {"?user_id=a%20b", {true, ""}},
        {"?user_id=a+b", {true, ""}},
        {"?user_id=a=b", {false, "user (a=b) is not authed"}},
        {"?user_id=", {false, "user () is not authed"}},
        {"?user_id", {false, "user () is not authed"}},
        {"?user_id=U1", {false, "user (U1) is not authed"}},
        {"?user_id=%20u1", {false, "user ( u1) is not authed"}},
        {"?user_id=%FF", {false, "user (\xEF\xBF\xBD) is not authed"}},
        {"?user_id=%E2%9C%93", {false, "user (\xE2\x9C\x93) is not authed"}},
    };
    Agent agent;  // users "u1" and "a b"
    agent.wait_until_listening();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        expect_can_open(agent, "/can-open" + c.query, c.expected);
    }
}

TEST(CanOpen, ExecutableAndUserChecksRunInOrder) {
    struct Case {
        std::string name;
        std::string executable;  // JSON value of "executablePath", or empty to leave the key out
        std::string users;       // JSON value of "authedUserIDs", or empty to leave the key out
        std::string query;
        Expectation expected;
    };
    const std::vector<Case> cases = {
        {"all checks pass", R"("@APP_EXE@")", R"(["u1"])", "?user_id=u1", {true, ""}},
        {"no executable path", "", R"(["u1"])", "?user_id=u1", {false, "desktop_state.executable_path not exists"}},
        {"null executable path",
         "null",
         R"(["u1"])",
         "?user_id=u1",
         {false, "desktop_state.executable_path not exists"}},
        {"missing executable",
         R"("@TMP@/missing")",
         R"(["u1"])",
         "?user_id=u1",
         {false, "app not exists (@TMP@/missing)"}},
        {"bundle directory",
         R"("@TMP@/Desktop.app")",
         R"(["u1"])",
         "?user_id=u1",
         {false, "app not exists (@TMP@/Desktop.app)"}},
        {"file without execute bits",
         R"("@TMP@/plain")",
         R"(["u1"])",
         "?user_id=u1",
         {false, "app not exists (@TMP@/plain)"}},
        {"dangling symbolic link",
         R"("@TMP@/dangling")",
         R"(["u1"])",
         "?user_id=u1",
         {false, "app not exists (@TMP@/dangling)"}},
        {"symbolic link to an executable", R"("@TMP@/link")", R"(["u1"])", "?user_id=u1", {true, ""}},
        {"only the group may execute", R"("@TMP@/group-exec")", R"(["u1"])", "?user_id=u1", {true, ""}},
        {"executable checked before the user",
         R"("@TMP@/missing")",
         R"(["u1"])",
         "?user_id=nobody",
         {false, "app not exists (@TMP@/missing)"}},
        {"no user list", R"("@APP_EXE@")", "", "?user_id=u1", {false, "desktop_state.authed_user_ids not exists"}},
        {"empty user list", R"("@APP_EXE@")", "[]", "?user_id=u1", {false, "user (u1) is not authed"}},
        {"user listed only in other case",
         R"("@APP_EXE@")",
         R"(["U1"])",
         "?user_id=u1",
         {false, "user (u1) is not authed"}},
        {"user listed with spaces", R"("@APP_EXE@")", R"([" u1 "])", "?user_id=u1", {false, "user (u1) is not authed"}},
        {"empty id listed", R"("@APP_EXE@")", R"(["x",""])", "?user_id=", {true, ""}},
        {"id needing JSON escapes", R"("@APP_EXE@")", R"(["q\"\\\u00e9"])", "?user_id=q%22%5C%C3%A9", {true, ""}},
    };
    Agent agent;
    agent.wait_until_listening();
    const auto tmp = agent.tmp_dir();
    fs::create_directories(tmp / "Desktop.app/Contents/MacOS");
    write_executable(tmp / "Desktop.app/Contents/MacOS/Desktop");
    write_file(tmp / "plain", "#!/bin/sh\n");
    fs::permissions(tmp / "plain", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(tmp / "missing", tmp / "dangling");
    fs::create_symlink(agent.desktop_app_path(), tmp / "link");
    write_file(tmp / "group-exec", "#!/bin/sh\n");
    fs::permissions(tmp / "group-exec", fs::perms::owner_read | fs::perms::group_exec);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string state = R"({"appOrigin":"http://localhost:3000")";
        if (!c.executable.empty()) state += R"(,"executablePath":)" + c.executable;
        if (!c.users.empty()) state += R"(,"authedUserIDs":)" + c.users;
        agent.write_desktop_state(state + "}");
        expect_can_open(agent, "/can-open" + c.query, {c.expected.can_open, agent.expand(c.expected.log)});
    }
}

TEST(CanOpen, RefusedOriginDoesNotRunTheCheck) {
    Agent agent;
    agent.wait_until_listening();
    const auto mark = agent.log_size();
    EXPECT_EQ(agent.get("/can-open", std::nullopt).status, 403);
    EXPECT_FALSE(contains(agent.log_since(mark), "user_id not found"));
}

}  // namespace
}  // namespace hostlet::e2e
