// Settings from App.toml and HOSTLET_ variables, and the start-up failures they cause.

#include <filesystem>

#include <gtest/gtest.h>

#include "agent.hpp"

namespace hostlet::e2e {
namespace {

const EnvVar kNoPortVariable{"HOSTLET_SERVER_PORT", std::nullopt};

TEST(Config, UnusableSettingsStopStartUpWithAMessageOnStderr) {
    struct Case {
        std::string name;
        std::optional<std::string> app_toml;
        std::vector<EnvVar> env;
        std::string message;         // how stderr begins
        std::string names_key = "";  // the key the description must name, if any
    };
    const std::string configs = "error while getting configs: ";
    const std::string level = "error while parsing log level: ";
    const std::vector<Case> cases = {
        {"App.toml with a syntax error", "server_port = = 1\n", {}, configs},
        {"App.toml with a syntax error that variables would override",
         "log_level = \n",
         {{"HOSTLET_LOG_LEVEL", "debug"},
          {"HOSTLET_LOGS_DIR_LOCATION", "logs"},
          {"HOSTLET_DESKTOP_STATE_FILE_LOCATION", "desktop.json"}},
         configs},
        {"App.toml port as a string", "server_port = \"8080\"\n", {kNoPortVariable}, configs, "server_port"},
        {"App.toml port as a table", "[server_port]\nvalue = 1\n", {kNoPortVariable}, configs, "server_port"},
        {"port above 65535", std::nullopt, {{"HOSTLET_SERVER_PORT", "70000"}}, configs, "server_port"},
        {"negative port", std::nullopt, {{"HOSTLET_SERVER_PORT", "-1"}}, configs, "server_port"},
        {"decimal port", std::nullopt, {{"HOSTLET_SERVER_PORT", "8080.0"}}, configs, "server_port"},
        {"quoted port", std::nullopt, {{"HOSTLET_SERVER_PORT", "\"8080\""}}, configs, "server_port"},
        {"number as log level", std::nullopt, {{"HOSTLET_LOG_LEVEL", "5"}}, configs, "log_level"},
        {"unknown log level", std::nullopt, {{"HOSTLET_LOG_LEVEL", "verbose"}}, level},
        {"log level with a leading space", std::nullopt, {{"HOSTLET_LOG_LEVEL", " info"}}, level},
        // The system would see the log directory "cut" and create it.
        {"NUL in the log directory from App.toml",
         "logs_dir_location = \"cut\\u0000short\"\n",
         {},
         configs,
         R"(invalid value for key "logs_dir_location": found string "cut\0short", a path holding a NUL character, in )"},
        {"NUL in the log directory from a variable",
         std::nullopt,
         {{"HOSTLET_LOGS_DIR_LOCATION", R"("cut\0short")"}},
         configs,
         "the environment variable HOSTLET_LOGS_DIR_LOCATION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentOptions options;
        options.app_toml = c.app_toml;
        options.env = c.env;
        Agent agent(options);

        const auto status = agent.wait_exit();
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_NE(*status, 0);
        const auto stderr_text = agent.stderr_text();
        EXPECT_TRUE(stderr_text.starts_with(c.message)) << stderr_text;
        EXPECT_GT(stderr_text.size(), c.message.size()) << "no description after the colon";
        if (!c.names_key.empty()) {
            EXPECT_TRUE(contains(stderr_text, c.names_key)) << stderr_text;
        }
        // Logging is not set up yet when these fail.
        EXPECT_EQ(agent.stdout_text(), "");
        EXPECT_FALSE(std::filesystem::exists(agent.log_path()));
        EXPECT_FALSE(std::filesystem::exists(agent.app_dir() / "cut"));
        EXPECT_FALSE(can_connect_ipv4(agent.port()));
    }
}

TEST(Config, PortComesFromAppTomlOrVariables) {
    struct Case {
        std::string name;
        std::optional<std::string> app_toml;  // in the working directory
        std::vector<EnvVar> env;
        bool app_toml_in_parent = false;  // also a directory named App.toml in the working directory
    };
    const std::vector<Case> cases = {
        {"App.toml in the working directory", "server_port = @PORT@\n", {kNoPortVariable}},
        {"App.toml in a parent, a directory of that name passed over",
         "server_port = @PORT@\n",
         {kNoPortVariable},
         true},
        {"lower-case variable name", std::nullopt, {kNoPortVariable, {"hostlet_server_port", "@PORT@"}}},
        {"unknown keys, tables and variables ignored",
         "server_port = @PORT@\nextra = true\n[section]\nkey = 1\n",
         {kNoPortVariable, {"HOSTLET_FOO", "1"}, {"HOSTLET_", "2"}, {"HOSTLET_A.B", "3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentOptions options;
        options.env = c.env;
        if (c.app_toml_in_parent) {
            options.before_start = [toml = *c.app_toml](Agent& agent) {
                write_file(agent.tmp_dir() / "App.toml", agent.expand(toml));
                std::filesystem::create_directory(agent.work_dir() / "App.toml");
            };
        } else {
            options.app_toml = c.app_toml;
        }
        Agent agent(options);
        agent.wait_until_listening();
        EXPECT_EQ(agent.get("/health-check").status, 200);
    }
}

TEST(Config, VariableOverridesAppToml) {
    const auto file_port = free_port();
    AgentOptions options;
    options.app_toml = "server_port = " + std::to_string(file_port) + "\n";
    Agent agent(options);  // HOSTLET_SERVER_PORT names the agent's port
    agent.wait_until_listening();
    EXPECT_FALSE(can_connect_ipv4(file_port));
}

}  // namespace
}  // namespace hostlet::e2e
