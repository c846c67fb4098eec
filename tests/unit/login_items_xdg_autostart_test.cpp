#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/login_items/login_item_manager.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using hostlet::desktop::LoginItemManager;
using hostlet::testing::ScopedEnv;
using hostlet::testing::TempDir;
using hostlet::testing::outcome;
using hostlet::testing::read_file;
using hostlet::testing::write_file;
using hostlet::testing::write_script;

constexpr std::string_view package_name = "MorvexHostlet";

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(folder)) names.push_back(file.path().filename().string());
    return names;
}

// The autostart folder under a temporary XDG_CONFIG_HOME, and a home of its own.
class XdgAutostartTest : public ::testing::Test {
protected:
    XdgAutostartTest()
        : config_home_("XDG_CONFIG_HOME", (dir_ / "config").string()), home_("HOME", (dir_ / "home").string()) {}

    static fs::path make_executable(const fs::path& path) {
        write_script(path, "");
        return path;
    }

    LoginItemManager manager_for(const fs::path& executable) const {
        auto manager = LoginItemManager::create(package_name, executable,
                                                hostlet::desktop::xdg_autostart_login_items(package_name));
        if (!manager) throw std::runtime_error(manager.error());
        return *manager;
    }

    fs::path folder() const { return dir_ / "config/autostart"; }
    fs::path entry() const { return folder() / "MorvexHostlet.desktop"; }

    TempDir dir_;
    ScopedEnv config_home_, home_;
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
    const LoginItemManager manager = manager_for(make_executable(dir_ / "bin/hostlet"));
    EXPECT_EQ(outcome(manager.is_enabled()), "false");

    ASSERT_EQ(outcome(manager.enable()), "ok");
    EXPECT_EQ(read_file(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=hostlet\n"
              "Exec=\"" + manager.app_path() + "\"\n"
              "X-GNOME-Autostart-enabled=true\n"
              "NoDisplay=true\n");
    // The folders it made are the user's alone, and no temporary file is left beside the entry.
    EXPECT_EQ(fs::status(dir_ / "config").permissions(), fs::perms::owner_all);
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"MorvexHostlet.desktop"});
    EXPECT_EQ(outcome(manager.is_enabled()), "true");
    EXPECT_EQ(outcome(manager.enable()), "ok");  // again: the same entry, replaced
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"MorvexHostlet.desktop"});

    ASSERT_EQ(outcome(manager.disable()), "ok");
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(outcome(manager.is_enabled()), "false");
    // Nothing left to remove: the system's own failure, as for a missing login item.
    EXPECT_EQ(outcome(manager.disable()), "No such file or directory (os error 2)");
}

TEST_F(XdgAutostartTest, PathsThatNeedQuotingComeBackUnchanged) {
    for (const std::string name : {"my apps", "say \"hi\"", "back\\slash", "$HOME `id`", "100% %u", "it's;a|b&c#(d)",
                                   "tab\tline\nfeed", "ünïcödé"}) {
        SCOPED_TRACE(name);
        const LoginItemManager manager = manager_for(make_executable(dir_ / "apps" / name / "hostlet"));
        const LoginItemManager neighbour = manager_for(make_executable(dir_ / "apps" / name / "hostlet2"));
        ASSERT_EQ(outcome(manager.enable()), "ok");
        EXPECT_EQ(outcome(manager.is_enabled()), "true");
        EXPECT_EQ(outcome(neighbour.is_enabled()), "false");
    }
}

TEST_F(XdgAutostartTest, EntriesWrittenByHand) {
    const LoginItemManager manager = manager_for(make_executable(dir_ / "bin/hostlet"));
    const std::string path = manager.app_path();
    const std::string head = "[Desktop Entry]\nType=Application\nName=hostlet\n";
    const struct {
        std::string text;
        bool enabled;
    } cases[] = {
        {head + "Exec=" + path + "\n", true},
        {head + "Exec = \"" + path + "\" --minimized %U\n", true},
        {head + "Exec=" + path + "\nHidden=false\n", true},
        {head + "Exec=" + path + "\nHidden=true\n", false},
        {head + "Exec=/usr/bin/other\n", false},
        {head + "Exec=" + path + "2\n", false},
        {head + "Exec=\"" + path + "\n", false},
        {head, false},
        {"[Desktop Action start]\nExec=" + path + "\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(entry(), c.text);
        EXPECT_EQ(outcome(manager.is_enabled()), c.enabled ? "true" : "false");
    }

    // An entry for another path is replaced by this agent's.
    write_file(entry(), head + "Exec=/usr/bin/other\nHidden=true\n");
    ASSERT_EQ(outcome(manager.enable()), "ok");
    EXPECT_EQ(outcome(manager.is_enabled()), "true");
    EXPECT_EQ(read_file(entry()).find("other"), std::string::npos);
}

// Tests run as root, for whom permission bits stop no write: what cannot be written here is a
// path through a regular file, or a directory where the entry belongs.
TEST_F(XdgAutostartTest, AnUnwritableFolderGivesTheSystemsError) {
    const LoginItemManager manager = manager_for(make_executable(dir_ / "bin/hostlet"));
    const struct {
        std::string what;
        fs::path blocker;  // made as a regular file, or as a directory when it is the entry itself
        std::string error;
    } cases[] = {
        {"XDG_CONFIG_HOME is a file", dir_ / "config", "Not a directory (os error 20)"},
        {"the autostart folder is a file", folder(), "Not a directory (os error 20)"},
        {"the entry is a folder", entry(), "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "config");
        if (c.blocker == entry()) {
            fs::create_directories(entry());
        } else {
            write_file(c.blocker, "not a folder\n");
        }
        EXPECT_EQ(outcome(manager.enable()), c.error);
        EXPECT_EQ(outcome(manager.is_enabled()), "false");
        EXPECT_EQ(outcome(manager.disable()), c.error);
        if (fs::is_directory(folder())) {
            EXPECT_EQ(names_in(folder()), std::vector<std::string>{"MorvexHostlet.desktop"});
        }
    }
}

TEST_F(XdgAutostartTest, TheEntryPathFollowsTheBaseDirectoryRules) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const std::string on_record = std::string(user->pw_dir) + "/.config/autostart/MorvexHostlet.desktop";
    const std::string in_home = "/home/u/.config/autostart/MorvexHostlet.desktop";
    const struct {
        std::optional<std::string> config_home, home;
        std::string path;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/autostart/MorvexHostlet.desktop"},
        {std::nullopt, "/home/u", in_home},
        {"", "/home/u", in_home},
        {"relative/cfg", "/home/u", in_home},
        {std::nullopt, std::nullopt, on_record},
        {std::nullopt, "", on_record},
        {std::nullopt, "relative/home", on_record},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config_home.value_or("(unset)") + " " + c.home.value_or("(unset)"));
        const ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(hostlet::desktop::xdg_autostart_entry_path(package_name), c.path);
    }

    // A relative XDG_CONFIG_HOME is ignored, not taken from the working directory.
    const ScopedEnv relative("XDG_CONFIG_HOME", "relative-config");
    const LoginItemManager manager = manager_for(make_executable(dir_ / "bin/hostlet"));
    ASSERT_EQ(outcome(manager.enable()), "ok");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "home/.config/autostart/MorvexHostlet.desktop"));
    EXPECT_FALSE(fs::exists("relative-config"));
}

}  // namespace
