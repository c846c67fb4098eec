#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/toml.hpp"

#include "config/config.hpp"
#include "config/env_source.hpp"
#include "test_support.hpp"

namespace {

using hostlet::Config;
using hostlet::testing::TempDir;
using hostlet::testing::write_file;

Config with_port(std::uint16_t port) {
    Config config;
    config.server_port = port;
    return config;
}

Config with_log_level(std::string level) {
    Config config;
    config.log_level = std::move(level);
    return config;
}

TEST(ConfigLoad, DefaultsWithoutFileOrVariables) {
    const TempDir dir;
    const auto config = Config::load(dir.path(), {"PATH=/usr/bin", "HOME=/root"});
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->log_level, "info");
    EXPECT_EQ(config->logs_dir_location, "logs");
    EXPECT_EQ(config->desktop_state_file_location, "desktop.json");
    EXPECT_EQ(config->server_port, 42950);

    const auto without_directory = Config::load(std::nullopt, {});
    ASSERT_TRUE(without_directory.has_value()) << without_directory.error();
    EXPECT_EQ(*without_directory, Config{});
}

TEST(ConfigLoad, FileSetsEveryKey) {
    const TempDir dir;
    write_file(dir / "App.toml",
               "log_level = \"debug\"\n"
               "logs_dir_location = \"/var/log/hostlet\"\n"
               "desktop_state_file_location = \"state/desktop.json\"\n"
               "server_port = 9000\n");
    const auto config = Config::load(dir.path(), {});
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(*config, (Config{"debug", "/var/log/hostlet", "state/desktop.json", 9000}));
}

TEST(ConfigLoad, FileSearchGoesUpToTheNearestRegularFile) {
    const TempDir dir;
    write_file(dir / "App.toml", "server_port = 1001\n");
    write_file(dir / "a/App.toml", "server_port = 1002\n");
    std::filesystem::create_directories(dir / "a/b/c");
    // A directory called App.toml is passed over.
    std::filesystem::create_directories(dir / "a/b/c/App.toml");
    // A symbolic link to a file counts as the file.
    write_file(dir / "elsewhere/settings.toml", "server_port = 1003\n");
    std::filesystem::create_directories(dir / "linked/deeper");
    std::filesystem::create_symlink(dir / "elsewhere/settings.toml", dir / "linked/App.toml");

    const struct {
        std::filesystem::path working_directory;
        std::uint16_t port;
    } cases[] = {
        {dir.path(), 1001},
        {dir / "a", 1002},
        {dir / "a/b", 1002},
        {dir / "a/b/c", 1002},
        {dir / "linked/deeper", 1003},
        {dir / "elsewhere", 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.working_directory.string());
        const auto config = Config::load(c.working_directory, {});
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(*config, with_port(c.port));
    }
}

// A file that another user planted, or could have changed, in a directory above the working
// directory must not choose the settings.
TEST(ConfigLoad, FileThatAnotherUserCouldHaveWrittenIsPassedOverAndSaidSo) {
    namespace fs = std::filesystem;
    const TempDir dir;
    write_file(dir / "App.toml", "server_port = 1001\n");
    const fs::path candidate = dir / "a/App.toml";
    write_file(candidate, "server_port = 6666\n");
    const std::string passed_over = "App.toml passed over: \"" + candidate.string() + "\": ";
    const struct {
        fs::perms mode;
        std::optional<uid_t> owner;   // none: the test's own user
        std::uint16_t port;
        std::string stderr_text;
    } cases[] = {
        {fs::perms(0666), std::nullopt, 1001, passed_over + "group or others may write it (mode 0666)\n"},
        {fs::perms(0620), std::nullopt, 1001, passed_over + "group or others may write it (mode 0620)\n"},
        {fs::perms(0602), std::nullopt, 1001, passed_over + "group or others may write it (mode 0602)\n"},
        {fs::perms(0644), 65534, 1001, passed_over + "it is owned by another user (uid 65534)\n"},
        {fs::perms(0644), std::nullopt, 6666, ""},
        {fs::perms(0400), std::nullopt, 6666, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stderr_text);
        if (c.owner && ::geteuid() != 0) continue;  // only root can hand a file to another user
        fs::permissions(candidate, c.mode);
        ASSERT_EQ(::chown(candidate.c_str(), c.owner.value_or(::geteuid()), static_cast<gid_t>(-1)), 0);
        ::testing::internal::CaptureStderr();
        const auto config = Config::load((dir / "a").string(), {});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(*config, with_port(c.port));
    }
}

// A symbolic link counts only when the link and its target would each be trusted: one that
// another user made in a shared directory may point at a file of root's, trusted on its own.
TEST(ConfigLoad, ALinkIsTrustedOnlyWhenItAndItsTargetAre) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a link to another user";
    const TempDir dir;
    write_file(dir / "App.toml", "server_port = 1001\n");
    write_file(dir / "targets/own.toml", "server_port = 6666\n");
    fs::permissions(dir / "targets/own.toml", fs::perms(0644));
    write_file(dir / "targets/open.toml", "server_port = 7777\n");
    fs::permissions(dir / "targets/open.toml", fs::perms(0666));
    const fs::path candidate = dir / "a/App.toml";
    fs::create_directories(dir / "a");
    const std::string passed_over = "App.toml passed over: \"" + candidate.string() + "\": ";
    const std::string others_link = passed_over + "it is a symbolic link owned by another user (uid 65534)\n";
    const struct {
        fs::path target;
        uid_t link_owner;
        std::uint16_t port;
        std::string stderr_text;
    } cases[] = {
        {dir / "targets/own.toml", 0, 6666, ""},
        {dir / "targets/own.toml", 65534, 1001, others_link},
        // Another user's link to a file of root's that is no settings file at all.
        {"/etc/passwd", 65534, 1001, others_link},
        {dir / "targets/open.toml", 0, 1001, passed_over + "group or others may write it (mode 0666)\n"},
        {dir / "targets/open.toml", 65534, 1001, others_link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string() + " " + std::to_string(c.link_owner));
        fs::remove(candidate);
        fs::create_symlink(c.target, candidate);
        ASSERT_EQ(::lchown(candidate.c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
        ::testing::internal::CaptureStderr();
        const auto config = Config::load((dir / "a").string(), {});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(*config, with_port(c.port));
    }
}

TEST(ConfigLoad, EnvironmentOverridesFile) {
    const TempDir dir;
    write_file(dir / "App.toml", "server_port = 9000\nlog_level = \"warn\"\n");

    const auto with_variable = Config::load(dir.path(), {"HOSTLET_SERVER_PORT=8080"});
    ASSERT_TRUE(with_variable.has_value()) << with_variable.error();
    EXPECT_EQ(with_variable->server_port, 8080);
    EXPECT_EQ(with_variable->log_level, "warn");

    const auto without_variable = Config::load(dir.path(), {});
    ASSERT_TRUE(without_variable.has_value()) << without_variable.error();
    EXPECT_EQ(without_variable->server_port, 9000);
}

TEST(ConfigLoad, VariableNames) {
    const TempDir dir;
    const struct {
        std::vector<std::string> environment;
        Config expected;
    } cases[] = {
        {{"hostlet_log_level=debug"}, with_log_level("debug")},
        {{"Hostlet_Log_Level=debug"}, with_log_level("debug")},
        {{"HOSTLET_LOG_LEVEL=debug"}, with_log_level("debug")},
        {{"HOSTLET_ LOG_LEVEL\t=debug"}, with_log_level("debug")},
        // The later of two variables for the same key wins, whatever their spelling.
        {{"HOSTLET_SERVER_PORT=1", "HOSTLET_SERVER_PORT=2"}, with_port(2)},
        {{"HOSTLET_SERVER_PORT=1", "hostlet_server_port=3"}, with_port(3)},
        // Ignored: empty keys, empty key parts, keys the record does not have, other prefixes.
        {{"HOSTLET_=debug"}, Config{}},
        {{"HOSTLET_.=debug"}, Config{}},
        {{"HOSTLET_LOG_LEVEL.=debug"}, Config{}},
        {{"HOSTLET_FOO=1"}, Config{}},
        {{"HOSTLETLOG_LEVEL=debug"}, Config{}},
        {{"XHOSTLET_LOG_LEVEL=debug"}, Config{}},
        {{"LOG_LEVEL=debug"}, Config{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.front());
        const auto config = Config::load(dir.path(), c.environment);
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(*config, c.expected);
    }
}

TEST(ConfigLoad, VariableValuesThatAreAccepted) {
    const TempDir dir;
    const struct {
        std::string variable;
        Config expected;
    } cases[] = {
        // The level's text is checked later, at start-up.
        {"HOSTLET_LOG_LEVEL=verbose", with_log_level("verbose")},
        {"HOSTLET_LOG_LEVEL=\"debug\"", with_log_level("debug")},
        {"HOSTLET_LOG_LEVEL='d'", with_log_level("d")},
        {"HOSTLET_LOG_LEVEL= info", with_log_level(" info")},
        {"HOSTLET_LOG_LEVEL=", with_log_level("")},
        {"HOSTLET_LOG_LEVEL=\xFF", with_log_level("\xEF\xBF\xBD")},
        {"HOSTLET_LOGS_DIR_LOCATION=a,b", Config{"info", "a,b", "desktop.json", 42950}},
        {"HOSTLET_DESKTOP_STATE_FILE_LOCATION=/etc/state.json", Config{"info", "logs", "/etc/state.json", 42950}},
        {"HOSTLET_SERVER_PORT=0", with_port(0)},
        {"HOSTLET_SERVER_PORT=65535", with_port(65535)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        const auto config = Config::load(dir.path(), {c.variable});
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(*config, c.expected);
    }
}

TEST(ConfigLoad, VariableValuesThatAreRejectedNameKeyAndVariable) {
    const TempDir dir;
    const struct {
        std::string name;
        std::string value;
        std::string key;
    } cases[] = {
        {"HOSTLET_SERVER_PORT", "70000", "server_port"},
        {"HOSTLET_SERVER_PORT", "65536", "server_port"},
        {"HOSTLET_SERVER_PORT", "-1", "server_port"},
        {"HOSTLET_SERVER_PORT", "8080.0", "server_port"},
        {"HOSTLET_SERVER_PORT", "\"8080\"", "server_port"},
        {"HOSTLET_SERVER_PORT", "true", "server_port"},
        {"HOSTLET_SERVER_PORT", "[8080]", "server_port"},
        {"HOSTLET_SERVER_PORT", "{port = 8080}", "server_port"},
        {"hostlet_server_port", "eighty", "server_port"},
        {"HOSTLET_LOG_LEVEL", "5", "log_level"},
        {"HOSTLET_LOG_LEVEL", "false", "log_level"},
        {"HOSTLET_LOG_LEVEL", "[debug]", "log_level"},
        {"HOSTLET_LOGS_DIR_LOCATION", "1.5", "logs_dir_location"},
        {"HOSTLET_DESKTOP_STATE_FILE_LOCATION", "{a = 1}", "desktop_state_file_location"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        const auto config = Config::load(dir.path(), {c.name + "=" + c.value});
        ASSERT_FALSE(config.has_value());
        EXPECT_NE(config.error().find(c.key), std::string::npos) << config.error();
        EXPECT_NE(config.error().find(c.name), std::string::npos) << config.error();
    }
}

TEST(ConfigLoad, FileValuesThatAreRejectedNameKeyAndPath) {
    const struct {
        std::string content;
        std::string key;
    } cases[] = {
        {"server_port = \"8080\"\n", "server_port"},
        {"server_port = 70000\n", "server_port"},
        {"server_port = 8080.5\n", "server_port"},
        // A table named after a key is a value of the wrong type.
        {"[server_port]\nvalue = 8080\n", "server_port"},
        {"log_level = 5\n", "log_level"},
        {"log_level = 1979-05-27\n", "log_level"},
        {"logs_dir_location = [\"a\"]\n", "logs_dir_location"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const TempDir dir;
        write_file(dir / "App.toml", c.content);
        const auto config = Config::load(dir.path(), {});
        ASSERT_FALSE(config.has_value());
        EXPECT_NE(config.error().find(c.key), std::string::npos) << config.error();
        EXPECT_NE(config.error().find((dir / "App.toml").string()), std::string::npos) << config.error();
    }
}

TEST(ConfigLoad, OtherKeysAndTablesOfTheFileAreIgnored) {
    const TempDir dir;
    write_file(dir / "App.toml",
               "unknown = 1\n"
               "[default]\n"
               "server_port = 1234\n"
               "[release]\n"
               "log_level = \"trace\"\n");
    const auto config = Config::load(dir.path(), {"HOSTLET_FOO=[1, 2]"});
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(*config, Config{});
}

TEST(ConfigLoad, SyntaxErrorFailsEvenWhenVariablesSetEveryKey) {
    const TempDir dir;
    write_file(dir / "App.toml", "server_port = = 9000\n");
    const auto config = Config::load(dir.path(), {
                                                     "HOSTLET_LOG_LEVEL=info",
                                                     "HOSTLET_LOGS_DIR_LOCATION=logs",
                                                     "HOSTLET_DESKTOP_STATE_FILE_LOCATION=desktop.json",
                                                     "HOSTLET_SERVER_PORT=8080",
                                                 });
    ASSERT_FALSE(config.has_value());
    EXPECT_NE(config.error().find((dir / "App.toml").string()), std::string::npos) << config.error();
}

// A settings file is read up to 1 MiB: one of exactly that size is read, a larger one fails with
// the path instead of taking the memory it asks for.
TEST(ConfigLoad, AFileLargerThanAnySettingsIsNotRead) {
    const TempDir dir;
    const std::string setting = "log_level = \"debug\"\n";
    for (const std::size_t size : {std::size_t{1024 * 1024}, std::size_t{1024 * 1024 + 1}}) {
        SCOPED_TRACE(size);
        write_file(dir / "App.toml", setting + "#" + std::string(size - setting.size() - 2, 'c') + "\n");
        const auto config = Config::load(dir.path(), {});
        if (size == 1024 * 1024) {
            ASSERT_TRUE(config.has_value()) << config.error();
            EXPECT_EQ(config->log_level, "debug");
        } else {
            ASSERT_FALSE(config.has_value());
            EXPECT_EQ(config.error(), "cannot read " + (dir / "App.toml").string() + ": File too large (os error 27)");
        }
    }
}

// Non-ASCII text outside strings once reached a branch the TOML reader marks unreachable.
TEST(ConfigLoad, NonAsciiOutsideStringsIsASyntaxError) {
    for (const std::string text : {"\xC5\x9C", "\xC3\xA9 = 1\n", "a = 1 \xE2\x80\x83\n"}) {
        SCOPED_TRACE(text);
        const TempDir dir;
        write_file(dir / "App.toml", text);
        const auto config = Config::load(dir.path(), {});
        ASSERT_FALSE(config.has_value());
        EXPECT_NE(config.error().find("TOML syntax error"), std::string::npos) << config.error();
    }
}

// The literal reader, checked through a compact rendering of the node it yields.
std::string render(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::boolean: return *node.value<bool>() ? "true" : "false";
        case toml::node_type::integer: return "int:" + std::to_string(*node.value<std::int64_t>());
        case toml::node_type::floating_point: {
            std::ostringstream text;
            text << "float:" << *node.value<double>();
            return text.str();
        }
        case toml::node_type::string: return "str:<" + *node.value<std::string>() + ">";
        case toml::node_type::array: {
            std::string text = "[";
            for (const auto& item : *node.as_array()) text += (text.size() > 1 ? "," : "") + render(item);
            return text + "]";
        }
        case toml::node_type::table: {
            std::string text = "{";
            for (const auto& [key, value] : *node.as_table()) {
                text += (text.size() > 1 ? "," : "") + std::string(key.str()) + "=" + render(value);
            }
            return text + "}";
        }
        default: return "other";
    }
}

TEST(EnvLiteral, ReadsTypedLiteralsAndKeepsOtherTextVerbatim) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"true", "true"},
        {"false", "false"},
        {"True", "str:<True>"},
        {"8080", "int:8080"},
        {"-1", "int:-1"},
        {"0", "int:0"},
        {"8080.0", "float:8080"},
        {"1.5", "float:1.5"},
        {"-2.5e3", "float:-2500"},
        {"1.2.3", "str:<1.2.3>"},
        {"\"quoted\"", "str:<quoted>"},
        {"\"8080\"", "str:<8080>"},
        {"\"\"", "str:<>"},
        {"\"a\\\"b\"", "str:<a\"b>"},
        {"\"a, b\"", "str:<a, b>"},
        {"'c'", "str:<c>"},
        {"'\xC3\xA9'", "str:<\xC3\xA9>"},
        {"[1, 2]", "[int:1,int:2]"},
        {"[]", "[]"},
        {"[\"a\", 'b', true, [3]]", "[str:<a>,str:<b>,true,[int:3]]"},
        {"{a = 1, b = \"x\"}", "{a=int:1,b=str:<x>}"},
        {"{}", "{}"},
        // Not a literal: taken exactly as written.
        {" info", "str:< info>"},
        {"info ", "str:<info >"},
        {"a,b", "str:<a,b>"},
        {"'ab'", "str:<'ab'>"},
        {"''", "str:<''>"},
        {"\"unterminated", "str:<\"unterminated>"},
        {"[1, 2", "str:<[1, 2>"},
        {"[1, 2] x", "str:<[1, 2] x>"},
        {"{a}", "str:<{a}>"},
        {"", "str:<>"},
        {"https://app.example.com", "str:<https://app.example.com>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        const auto node = hostlet::config::env_source::read_literal(c.text);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(render(*node), c.expected);
    }
}

// An explicit plus sign does not stop a number from being a number.
TEST(EnvLiteral, NumbersMayCarryAPlusSign) {
    for (const auto& [text, expected] : {std::pair{"+8080", "int:8080"}, std::pair{"+1.5", "float:1.5"}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(render(*hostlet::config::env_source::read_literal(text)), expected);
    }
    const TempDir dir;
    const auto config = Config::load(dir.path(), {"HOSTLET_SERVER_PORT=+8080"});
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->server_port, 8080);
}

TEST(EnvLiteral, DeepNestingIsTextNotACrash) {
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const auto node = hostlet::config::env_source::read_literal(deep);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(render(*node), "str:<" + deep + ">");
}

}  // namespace
