// /open-url: the URL that reaches the opener, the scope check and every refusal.

#include <filesystem>

#include <gtest/gtest.h>

#include "agent.hpp"

namespace hostlet::e2e {
namespace {

const std::string kOpened = R"({"opened":true})";
const std::string kNotOpened = R"({"opened":false})";
const std::string kScopeError =
    "shell error: failed to open: Scoped command argument at position 0 was found, but failed regex validation "
    "^morvex://";

std::string state_with_protocol(std::string_view protocol_json) {
    return R"({"appOrigin":"http://localhost:3000","authedUserIDs":["u1"],"executablePath":"@APP_EXE@","protocol":)" +
           std::string(protocol_json) + "}";
}

TEST(OpenUrl, HandsTheUrlToTheOpenerAsOneArgumentWithNullStreams) {
    Agent agent;
    agent.wait_until_listening();
    const auto response = agent.get("/open-url?path=project/42&user_id=u1");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.body, kOpened);

    const auto calls = agent.opener_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"morvex://project/42"});
    EXPECT_EQ(calls[0].stdin_target, "/dev/null");
    EXPECT_EQ(calls[0].stdout_target, "/dev/null");
    EXPECT_EQ(calls[0].stderr_target, "/dev/null");
}

TEST(OpenUrl, PathReachesTheOpenerDecodedAndOtherwiseUnchanged) {
    struct Case {
        std::string query;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"path=project%2F42&user_id=u1", "morvex://project/42"},
        {"user_id=u1&path=a+b", "morvex://a b"},
        {"path=a%2Bb&user_id=u1", "morvex://a+b"},
        {"path=%22double%22%20'single'%20%5Cback&user_id=u1", "morvex://\"double\" 'single' \\back"},
        {"path=$(touch%20pwned)%3B%60id%60%7C*&user_id=u1", "morvex://$(touch pwned);`id`|*"},
        {"path=%E2%9C%93%FF&user_id=u1", "morvex://\xE2\x9C\x93\xEF\xBF\xBD"},
        {"path=%C2%85%E2%80%A8~%20&user_id=u1", "morvex://\xC2\x85\xE2\x80\xA8~ "},  // only C0 and DEL are refused
        {"path=&user_id=u1", "morvex://"},
        {"path=x&user_id=u1&_method=put", "morvex://x"},
        {"path=x&user_id=u1&other=1&&", "morvex://x"},
        {"path=-n&user_id=a%20b", "morvex://-n"},
    };
    Agent agent;
    agent.wait_until_listening();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto before = agent.opener_calls().size();
        EXPECT_EQ(agent.get("/open-url?" + c.query).body, kOpened);
        const auto calls = agent.opener_calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().args, std::vector<std::string>{c.url});
    }
    EXPECT_FALSE(std::filesystem::exists(agent.work_dir() / "pwned"));
}

TEST(OpenUrl, RefusalsAnswerFalseLogTheReasonAndOpenNothing) {
    struct Case {
        std::string name;
        std::string protocol_json;
        std::string query;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"no user_id, path given twice", R"("morvex")", "path=x&path=y", "user_id not found"},
        {"user not authed", R"("morvex")", "path=x&user_id=nobody", "user (nobody) is not authed"},
        {"no path", R"("morvex")", "user_id=u1", "options.path not found"},
        {"path given twice", R"("morvex")", "path=x&path=x&user_id=u1", "options.path not found"},
        {"line breaks in the path", R"("morvex")", "path=line%0Anext%0D%0A&user_id=u1",
         R"(options.path holds a control character: "line\nnext\r\n")"},
        {"escape sequence in the path", R"("morvex")", "path=a%1B%5B2Jb&user_id=u1",
         R"(options.path holds a control character: "a\u{1b}[2Jb")"},
        {"tab, NUL and DEL in the path", R"("morvex")", "path=%09%00%7F&user_id=u1",
         R"(options.path holds a control character: "\t\0\u{7f}")"},
        {"PATH in capitals", R"("morvex")", "PATH=x&user_id=u1", "options.path not found"},
        {"null protocol", "null", "path=x&user_id=u1", "desktop_state.protocol not exists"},
        {"other scheme", R"("other")", "path=x&user_id=u1", "error while opening app (other://x): " + kScopeError},
        {"scheme in capitals", R"("MORVEX")", "path=x&user_id=u1",
         "error while opening app (MORVEX://x): " + kScopeError},
        {"scheme with a prefix", R"("xmorvex")", "path=x&user_id=u1",
         "error while opening app (xmorvex://x): " + kScopeError},
        {"leading space", R"(" morvex")", "path=x&user_id=u1", "error while opening app ( morvex://x): " + kScopeError},
        {"colon in the scheme", R"("morvex:")", "path=x&user_id=u1",
         "error while opening app (morvex:://x): " + kScopeError},
        {"scheme only after a line break", R"("other\nmorvex")", "path=x&user_id=u1",
         R"(error while opening app (other\nmorvex://x): )" + kScopeError},
    };
    Agent agent;
    agent.wait_until_listening();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent.write_desktop_state(state_with_protocol(c.protocol_json));
        const auto mark = agent.log_size();
        const auto response = agent.get("/open-url?" + c.query);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, kNotOpened);
        const auto log = agent.log_since(mark);
        EXPECT_TRUE(contains(log, debug_record(c.log))) << log;
        EXPECT_EQ(count_of(log, "[DEBUG]"), 1u) << "only the first failing step logs:\n" << log;
    }
    EXPECT_TRUE(agent.opener_calls().empty());
}

TEST(OpenUrl, ProtocolIsUsedAsWritten) {
    Agent agent;
    agent.wait_until_listening();
    agent.write_desktop_state(state_with_protocol(R"("morvex://")"));
    EXPECT_EQ(agent.get("/open-url?path=x&user_id=u1").body, kOpened);
    const auto calls = agent.opener_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"morvex://://x"});
}

TEST(OpenUrl, FailingOpenerAnswersFalseWithItsRawWaitStatus) {
    struct Case {
        EnvVar how;
        std::string wait_status;
    };
    const std::vector<Case> cases = {
        {{"HOSTLET_FAKE_OPENER_EXIT", "1"}, "256"},
        {{"HOSTLET_FAKE_OPENER_EXIT", "3"}, "768"},
        {{"HOSTLET_FAKE_OPENER_SIGNAL", "KILL"}, "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how.name + "=" + *c.how.value);
        AgentOptions options;
        options.env = {c.how};
        Agent agent(options);
        agent.wait_until_listening();
        const auto mark = agent.log_size();
        EXPECT_EQ(agent.get("/open-url?path=project/42&user_id=u1").body, kNotOpened);
        EXPECT_TRUE(contains(agent.log_since(mark),
                             debug_record("error while opening app (morvex://project/42): shell error: failed to open: "
                                          "Scoped shell IO error: Launcher failed with ExitStatus(unix_wait_status(" +
                                          c.wait_status + "))")))
            << agent.log_since(mark);
        EXPECT_EQ(agent.opener_calls().size(), 1u);
    }
}

TEST(OpenUrl, RefusedOriginOpensNothing) {
    Agent agent;
    agent.wait_until_listening();
    EXPECT_EQ(agent.get("/open-url?path=x&user_id=u1", "http://evil.example").status, 403);
    EXPECT_TRUE(agent.opener_calls().empty());
}

}  // namespace
}  // namespace hostlet::e2e
