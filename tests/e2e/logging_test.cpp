// The level filter, the log directory settings and the size limit of the log file.

#include <filesystem>

#include <gtest/gtest.h>

#include "agent.hpp"

namespace hostlet::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Logging, LevelFilterDecidesWhichRecordsAreWritten) {
  struct Case {
    std::string level;
    bool info, debug, error;
  };
  const std::vector<Case> cases = {
      {"off", false, false, false},
      {"error", false, false, true},
      {"info", true, false, true},
      {"DeBuG", true, true, true},
      {"TRACE", true, true, true},
  };
  const std::string ready = record("app", "INFO", "App Ready!");
  const std::string stopped = record("app", "INFO", "OK .....");
  const std::string debug = debug_record("user (nobody) is not authed");
  const std::string error = record("hostlet::application", "ERROR",
                                   "error while enabling auto launch: failed to execute apple script with status 2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    AgentOptions options;
    // A failing osascript gives one error record of a target other than "app".
    options.env = {{"HOSTLET_LOG_LEVEL", c.level}, {"HOSTLET_FAKE_OSASCRIPT_EXIT", "2"}};
    Agent agent(options);
    agent.wait_until_listening();
    // The registration's record comes after the server listens.
    if (c.info) {
      ASSERT_TRUE(agent.wait_for_log(ready));
    } else if (c.error) {
      ASSERT_TRUE(agent.wait_for_log(error));
    }
    EXPECT_EQ(agent.get("/can-open?user_id=nobody").body, R"({"canOpen":false})");
    agent.stop(SIGTERM);
    ASSERT_EQ(agent.wait_exit(), 0);

    const auto log = agent.log_text();
    EXPECT_EQ(contains(log, ready), c.info) << log;
    EXPECT_EQ(contains(log, stopped), c.info) << log;
    EXPECT_EQ(contains(log, debug), c.debug) << log;
    EXPECT_EQ(contains(log, error), c.error) << log;
    EXPECT_TRUE(fs::exists(agent.log_path()));
    if (c.level == "off") {
      EXPECT_EQ(agent.stdout_text(), "");
    }
  }
}

TEST(Logging, DefaultLevelInfoKeepsDebugRecordsOut) {
  AgentOptions options;
  options.env = {{"HOSTLET_LOG_LEVEL", std::nullopt}};
  Agent agent(options);
  agent.wait_until_listening();
  ASSERT_TRUE(agent.wait_for_log(record("app", "INFO", "App Ready!")));
  agent.get("/can-open");
  EXPECT_FALSE(contains(agent.log_text(), "[DEBUG]")) << agent.log_text();
}

TEST(Logging, LogDirectoryFollowsTheSettingAndIsCreatedWithItsParents) {
  struct Case {
    std::string setting;
    std::string expected_dir;  // placeholders expanded
  };
  const std::vector<Case> cases = {
      {"deep/er/logs", "@APP_DIR@/deep/er/logs"},
      {"@TMP@/elsewhere/logs", "@TMP@/elsewhere/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    AgentOptions options;
    options.env = {{"HOSTLET_LOGS_DIR_LOCATION", c.setting}};
    Agent agent(options);
    agent.wait_until_listening();
    const fs::path log = agent.expand(c.expected_dir) + "/MorvexHostlet.log";
    EXPECT_TRUE(contains(read_file(log), debug_record_prefix("app_location: "))) << log;
    EXPECT_FALSE(fs::exists(agent.log_path()));
  }
}

TEST(Logging, LogFileOverTheSizeLimitIsStartedAfresh) {
  for (const std::size_t size : {40000u, 40001u}) {
    SCOPED_TRACE(size);
    const std::string old_content(size, 'x');
    AgentOptions options;
    options.before_start = [&](Agent& agent) { write_file(agent.log_path(), old_content); };
    Agent agent(options);
    agent.wait_until_listening();
    ASSERT_TRUE(agent.wait_for_log("App Ready!"));

    const auto log = agent.log_text();
    if (size == 40000) {
      EXPECT_TRUE(log.starts_with(old_content + "["));
    } else {
      EXPECT_TRUE(log.starts_with("[")) << log.substr(0, 80);
      EXPECT_FALSE(contains(log, "xxxx"));
    }
  }
}

}  // namespace
}  // namespace hostlet::e2e
