/*
 * Runs LoginItemManager against a fake osascript that keeps the login items in a text file and
 * logs the scripts it is given. A fixture test writes the list, calls enable, disable or
 * is_enabled, then compares the list, the outcome and often the logged scripts with what it
 * expects. The fake is found through PATH and steered by environment variables, so these tests
 * share process-wide state that scoped objects put in place. The log grows with each script, so a
 * test that loops over cases empties it before each one. The two tests of create need no fixture,
 * as creating a manager runs no script.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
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

constexpr std::string_view package_name = "MorvexHostlet";
// The expected scripts are built on this prefix, and commands_of cuts its length off each logged
// line, so a change of the agent's wording has to be made here too.
constexpr std::string_view script_prefix = "tell application \"System Events\" to ";

fs::path make_executable(const fs::path& path) {
    write_file(path, "#!/bin/sh\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// The executable inside keeps the same name whatever the bundle is called, so the cases of the
// create test differ by the directory name alone.
fs::path bundle_executable(const fs::path& parent, const std::string& bundle_name = "MorvexHostlet.app") {
    return make_executable(parent / bundle_name / "Contents/MacOS/MorvexHostlet");
}

// The app path is the bundle directory when the executable lies in a bundle named exactly after
// the package, and otherwise the executable itself. The app name is the last part of that path,
// without ".app" for the bundle.
TEST(LoginItemManagerCreate, BundleDirectoryOrExecutable) {
    const TempDir dir;
    const fs::path bundled = bundle_executable(dir / "apps");
    const fs::path other_bundle = bundle_executable(dir / "apps", "Other.app");
    const fs::path lower_case = bundle_executable(dir / "apps", "morvexhostlet.app");
    const fs::path bare = make_executable(dir / "bin/hostlet");
    // The two links tell apart which name decides. A link above the bundle is resolved and the
    // bundle still recognised, while Alias.app, a link in place of the bundle, is not taken for
    // one although its target is: the bundle's name is judged in the path as given, before links
    // are resolved.
    fs::create_directory_symlink(dir / "apps", dir / "apps-link");
    fs::create_directory_symlink(dir / "apps/MorvexHostlet.app", dir / "apps/Alias.app");
    // The expected paths start from the resolved directory because the manager's paths are
    // resolved, and the temporary directory may itself lie behind a link, as /tmp does on macOS.
    const fs::path root = fs::canonical(dir.path());

    const struct {
        fs::path executable;
        fs::path app_path;
        std::string app_name;
    } cases[] = {
        {bundled, root / "apps/MorvexHostlet.app", "MorvexHostlet"},
        {dir / "apps-link/MorvexHostlet.app/Contents/MacOS/MorvexHostlet", root / "apps/MorvexHostlet.app",
         "MorvexHostlet"},
        {dir / "apps/./MorvexHostlet.app/Contents/MacOS/MorvexHostlet", root / "apps/MorvexHostlet.app",
         "MorvexHostlet"},
        // Layouts that are not the agent's own bundle: the executable itself, resolved.
        {other_bundle, root / "apps/Other.app/Contents/MacOS/MorvexHostlet", "MorvexHostlet"},
        {lower_case, root / "apps/morvexhostlet.app/Contents/MacOS/MorvexHostlet", "MorvexHostlet"},
        {dir / "apps/Alias.app/Contents/MacOS/MorvexHostlet",
         root / "apps/MorvexHostlet.app/Contents/MacOS/MorvexHostlet", "MorvexHostlet"},
        {bare, root / "bin/hostlet", "hostlet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.string());
        const auto manager =
            LoginItemManager::create(package_name, c.executable, hostlet::desktop::osascript_login_items());
        ASSERT_TRUE(manager.has_value()) << manager.error();
        EXPECT_EQ(manager->app_path(), c.app_path.string());
        EXPECT_EQ(manager->app_name(), c.app_name);
    }
}

// Creation has to resolve the path on disk, so a missing executable fails there with the system's
// own error text, before there is a manager to call.
TEST(LoginItemManagerCreate, FailsWhenThePathDoesNotExist) {
    const TempDir dir;
    const auto manager = LoginItemManager::create(package_name, dir / "MorvexHostlet.app/Contents/MacOS/MorvexHostlet",
                                                  hostlet::desktop::osascript_login_items());
    ASSERT_FALSE(manager.has_value());
    EXPECT_EQ(manager.error(), "No such file or directory (os error 2)");
}

// The stand-in AppleScript runner first on the search path, keeping its list and its log here.
class LoginItemManagerTest : public ::testing::Test {
protected:
    // The fake's directory goes in front of the old search path, so it wins over a real osascript
    // while other commands stay reachable. The last three settings get no value here: a test that
    // wants the runner to fail sets its own.
    LoginItemManagerTest()
        : path_("PATH", std::string(HOSTLET_FAKES_DIR) + ":" + original_path()),
          items_("HOSTLET_FAKE_LOGIN_ITEMS", (dir_ / "login-items").string()),
          log_("HOSTLET_FAKE_OSASCRIPT_LOG", (dir_ / "osascript.log").string()),
          exit_("HOSTLET_FAKE_OSASCRIPT_EXIT", std::nullopt),
          signal_("HOSTLET_FAKE_OSASCRIPT_SIGNAL", std::nullopt),
          sleep_("HOSTLET_FAKE_OSASCRIPT_SLEEP", std::nullopt) {}

    // Called while the argument for path_ is being built, so it reads PATH before the fixture
    // changes it. The fallback matters because getenv returns null for an unset variable, and a
    // std::string cannot be made from null.
    static std::string original_path() {
        const char* path = std::getenv("PATH");
        return path != nullptr ? path : "/usr/bin:/bin";
    }

    // The executable must exist already. A failure is thrown, since ASSERT macros work only in
    // functions that return void; GoogleTest reports the exception as a failure of the test.
    LoginItemManager manager_for(const fs::path& executable) const {
        auto manager = LoginItemManager::create(package_name, executable, hostlet::desktop::osascript_login_items());
        if (!manager) throw std::runtime_error(manager.error());
        return *manager;
    }

    // One element for each line of the log, oldest first, so back() is the latest script and an
    // emptied log gives an empty vector.
    std::vector<std::string> scripts() const {
        std::vector<std::string> lines;
        std::istringstream log(read_file(dir_ / "osascript.log"));
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }

    // The list holds one entry a line in list order, name and path separated by a tab, as in
    // "Other\t/Applications/Other.app\n".
    std::string items() const { return read_file(dir_ / "login-items"); }
    void set_items(const std::string& content) const { write_file(dir_ / "login-items", content); }

    // Must stay the first member: the settings below are initialised from its path. Members are
    // destroyed in reverse order, so the settings end before the directory does.
    TempDir dir_;
    ScopedEnv path_, items_, log_, exit_, signal_, sleep_;
};

// Both arguments go in as they are, so a caller whose path holds quotes or backslashes must pass
// it already escaped.
std::string make_script(const std::string& name, const std::string& path) {
    return std::string(script_prefix) + "make login item at end with properties {name:\"" + name + "\",path:\"" + path +
           "\",hidden:false}";
}

// Fits only managers whose app name is MorvexHostlet; a bare executable is counted under its own
// file name.
const std::string count_script =
    std::string(script_prefix) + "count (every login item whose name is \"MorvexHostlet\")";

TEST_F(LoginItemManagerTest, EnableQueryAndDisableTheBundle) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "apps"));
    const std::string app_path = manager.app_path();

    ASSERT_EQ(outcome(manager.enable()), "ok");
    EXPECT_EQ(items(), "MorvexHostlet\t" + app_path + "\n");
    EXPECT_EQ(outcome(manager.is_enabled()), "true");

    ASSERT_EQ(outcome(manager.disable()), "ok");
    EXPECT_EQ(items(), "");
    EXPECT_EQ(outcome(manager.is_enabled()), "false");

    // Six scripts for four calls: enable counts and makes, each status query counts once, and
    // disable counts and deletes. Comparing the whole log also shows that no call ran anything
    // more.
    EXPECT_EQ(scripts(), (std::vector<std::string>{
                             count_script,
                             make_script("MorvexHostlet", app_path),
                             count_script,
                             count_script,
                             std::string(script_prefix) + "delete login item \"MorvexHostlet\"",
                             count_script,
                         }));
}

// What each script asked System Events: "count", "path", "make" or "delete". Any other script
// (a list of every entry, say) is shown whole: the agent reads no entry but its own.
std::vector<std::string> commands_of(const std::vector<std::string>& scripts) {
    std::vector<std::string> commands;
    for (const auto& script : scripts) {
        // The prefix is cut by length, not compared. A logged line shorter than it makes substr
        // throw std::out_of_range, which fails the test.
        const std::string command = script.substr(script_prefix.size());
        if (command == "count (every login item whose name is \"MorvexHostlet\")") {
            commands.push_back("count");
        } else if (command == "get the path of every login item whose name is \"MorvexHostlet\"") {
            commands.push_back("path");
        } else if (command.starts_with("make ") || command == "delete login item \"MorvexHostlet\"") {
            // Keeps the first word only: "make login item at end ..." becomes "make", whatever
            // name and path follow.
            commands.push_back(command.substr(0, command.find(' ')));
        } else {
            commands.push_back(script);
        }
    }
    return commands;
}

using Commands = std::vector<std::string>;

// System Events keeps a second entry of the same name, and deletes only the first of a name at
// a time: enable counts the entries of its name, and leaves one, opening the agent's path.
// Names and paths of other apps, whatever they hold, are never read.
TEST_F(LoginItemManagerTest, EnableLeavesOneEntryOfTheNameOpeningThisPath) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "apps"));
    const std::string here = "MorvexHostlet\t" + manager.app_path() + "\n";
    const std::string elsewhere = "MorvexHostlet\t/Applications/MorvexHostlet.app\n";
    const std::string other = "Other\t/Applications/Other.app\n";
    // With exactly one entry of the name, enable reads that entry's path, and when it is the
    // agent's own it stops there and leaves the list alone.
    const Commands look = {"count", "path"};
    // The count picks the commands. None leads straight to make; one leads to a look at its path;
    // two or more skip that look, since some must go anyway. Then there is one delete for each
    // entry counted at the start. For here, other, here the count is 2: make appends a third copy,
    // and two deletes, each taking the first of the name, leave other, here with the new entry
    // last.
    const struct {
        std::string name;
        std::string before;
        std::string after;
        Commands commands;
    } cases[] = {
        {"an empty list", "", here, {"count", "make"}},
        {"other entries only", other, other + here, {"count", "make"}},
        {"the entry already there", other + here + "Third\t/t\n", other + here + "Third\t/t\n", look},
        {"a longer name beside ours", "MorvexHostlet Beta\t/b\n" + here, "MorvexHostlet Beta\t/b\n" + here, look},
        {"a comma inside another path", "Other\t/Apps, old/Other.app\n" + here, "Other\t/Apps, old/Other.app\n" + here,
         look},
        {"another name that is not UTF-8", "Bad \xFF\t/bad\n" + here, "Bad \xFF\t/bad\n" + here, look},
        {"a comma inside another name", "Acme, Inc\t/acme\n" + here, "Acme, Inc\t/acme\n" + here, look},
        {"\", /\" inside another path", "Other\t/a, /b\n" + here, "Other\t/a, /b\n" + here, look},
        // Another app's name that ends in ", <our name>", or is ours after a space.
        {"another name that ends in ours", "Helper, MorvexHostlet\t/Applications/Helper.app\n" + here,
         "Helper, MorvexHostlet\t/Applications/Helper.app\n" + here, look},
        {"another name that is ours after a space", " MorvexHostlet\t/Applications/Helper.app\n" + here,
         " MorvexHostlet\t/Applications/Helper.app\n" + here, look},
        // The new entry is made before the stale ones go, so that a stop between the two
        // leaves one.
        {"the entry opening another path", other + elsewhere, other + here, {"count", "path", "make", "delete"}},
        {"the entry opening a path that holds \", /\"", "A, B\t/a\nMorvexHostlet\t/old, /x\n", "A, B\t/a\n" + here,
         {"count", "path", "make", "delete"}},
        {"the entry twice", here + other + here, other + here, {"count", "make", "delete", "delete"}},
        {"copies from several places", elsewhere + other + here + elsewhere, other + here,
         {"count", "make", "delete", "delete", "delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_items(c.before);
        write_file(dir_ / "osascript.log", "");
        EXPECT_EQ(outcome(manager.enable()), "ok");
        EXPECT_EQ(items(), c.after);
        EXPECT_EQ(commands_of(scripts()), c.commands);
        // Asked after the log has been compared, because this query logs a count of its own that
        // would otherwise show up among the commands of enable.
        EXPECT_EQ(outcome(manager.is_enabled()), "true");
    }
}

// The agent may be stopped (a logout, /shutdown) between any two of a change's commands: at
// every such point the list still holds an entry of its name.
TEST_F(LoginItemManagerTest, AChangeCutShortAtAnyCommandLeavesAnEntryOfTheName) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "apps"));
    const std::string here = "MorvexHostlet\t" + manager.app_path() + "\n";
    const std::string stale = "MorvexHostlet\t/Applications/MorvexHostlet.app\n";
    const std::string other = "Other\t/Applications/Other.app\n";
    // Each of these lists takes four commands to put right: count, path, make, delete for the
    // single stale entry, and count, make, delete, delete for the two pairs.
    for (const std::string& before : {other + stale, stale + here, stale + other + stale}) {
        // From 0, where even the count fails, to 4, where the change runs to its end. Cut after 3,
        // the list stale, other, stale has gained the new entry and lost its first, which leaves
        // other, stale, new.
        for (int commands_run = 0; commands_run <= 4; ++commands_run) {
            SCOPED_TRACE(before + "cut after " + std::to_string(commands_run) + " commands");
            set_items(before);
            write_file(dir_ / "osascript.log", "");
            const ScopedEnv cut("HOSTLET_FAKE_OSASCRIPT_FAIL_AFTER", std::to_string(commands_run));
            (void)manager.enable();
            // The tab closes the name in the list file, and no other name in these lists ends in
            // MorvexHostlet, so a match is an entry of the agent's name. The result of enable is
            // dropped because only the list matters here: most cuts make it fail.
            EXPECT_NE(items().find("MorvexHostlet\t"), std::string::npos) << items();
        }
    }
}

TEST_F(LoginItemManagerTest, APathThatHoldsACommaIsFoundAgain) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "Apps, old"));
    const std::string here = "Other\t/Applications/Other.app\nMorvexHostlet\t" + manager.app_path() + "\n";
    set_items("Other\t/Applications/Other.app\n");
    // Stands for three starts of the agent. The first finds no entry and makes one; the other two
    // count 1, read the path back and find it equal, comma included, so the list does not grow.
    for (int start = 0; start < 3; ++start) ASSERT_EQ(outcome(manager.enable()), "ok");
    EXPECT_EQ(items(), here);
    EXPECT_EQ(commands_of(scripts()), (Commands{"count", "make", "count", "path", "count", "path"}));
}

TEST_F(LoginItemManagerTest, DisableRemovesEveryEntryOfTheName) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "apps"));
    const std::string here = "MorvexHostlet\t" + manager.app_path() + "\n";
    const std::string other = "Other\t/Applications/Other.app\n";
    // Disable deletes once for each entry counted, but at least once. Two entries give two
    // deletes; with none the single delete still runs, and its failure becomes the outcome the
    // caller sees.
    const struct {
        std::string before;
        std::string after;
        std::string outcome;
        Commands commands;
    } cases[] = {
        {here, "", "ok", {"count", "delete"}},
        {"MorvexHostlet\t/elsewhere\n" + other + here, other, "ok", {"count", "delete", "delete"}},
        {"Helper, MorvexHostlet\t/h\n" + here, "Helper, MorvexHostlet\t/h\n", "ok", {"count", "delete"}},
        // None there: System Events fails to delete a missing entry.
        {other, other, "failed to execute apple script with status 1", {"count", "delete"}},
        {"Helper, MorvexHostlet\t/h\n", "Helper, MorvexHostlet\t/h\n", "failed to execute apple script with status 1",
         {"count", "delete"}},
        {"", "", "failed to execute apple script with status 1", {"count", "delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        set_items(c.before);
        write_file(dir_ / "osascript.log", "");
        EXPECT_EQ(outcome(manager.disable()), c.outcome);
        EXPECT_EQ(items(), c.after);
        EXPECT_EQ(commands_of(scripts()), c.commands);
    }
}

// Outside a bundle the entry takes the executable's file name, here "hostlet". The helpers that
// expect MorvexHostlet in the scripts do not fit, so only the list is checked.
TEST_F(LoginItemManagerTest, EnableRegistersABareExecutableUnderItsOwnName) {
    const LoginItemManager manager = manager_for(make_executable(dir_ / "bin/hostlet"));
    ASSERT_EQ(outcome(manager.enable()), "ok");
    EXPECT_EQ(items(), "hostlet\t" + fs::canonical(dir_ / "bin/hostlet").string() + "\n");
}

TEST_F(LoginItemManagerTest, QuotesAndBackslashesInThePathCannotEndTheScriptsString) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "say \"hi\" \\ there"));
    ASSERT_EQ(outcome(manager.enable()), "ok");
    // The stand-in undoes the escapes, so the list holds the path exactly.
    EXPECT_EQ(items(), "MorvexHostlet\t" + manager.app_path() + "\n");

    std::string escaped;
    for (const char c : manager.app_path()) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    // The list was empty, so enable ran two scripts, the count and then the make, which is
    // therefore the last.
    ASSERT_EQ(scripts().size(), 2u);
    EXPECT_EQ(scripts().back(), make_script("MorvexHostlet", escaped));
}

// Enabled: at least one entry bears exactly the agent's name. Other entries' names, with
// commas, spaces or bytes that are not UTF-8, are System Events' to compare, never split.
TEST_F(LoginItemManagerTest, IsEnabledMeansAnEntryBearsExactlyTheName) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "apps"));
    // Only a whole, exact name counts: a different case, an added ".app", or spaces around the
    // name, including the no-break and ideographic ones, make it another name. Two entries of the
    // name still mean enabled, as any count above zero does.
    const struct {
        std::string items;
        bool enabled;
    } cases[] = {
        {"MorvexHostlet Beta\t/a\nMorvexHostlet\t/b\n", true},
        {"Other\t/a\nMorvexHostlet\t/b\nThird\t/c\n", true},
        {"MorvexHostlet\t/a\nMorvexHostlet\t/b\n", true},
        {"MorvexHostlet\t/a\nBroken\xFF\t/b\n", true},
        {"MorvexHostlet Beta\t/a\n", false},
        {"morvexhostlet\t/a\nMORVEXHOSTLET\t/b\n", false},
        {"MorvexHostlet.app\t/a\n", false},
        {"Helper, MorvexHostlet\t/Applications/Helper.app\n", false},
        {"MorvexHostlet, Helper\t/Applications/Helper.app\n", false},
        {" MorvexHostlet\t/a\n\xC2\xA0MorvexHostlet\xE3\x80\x80\t/b\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.items));
        set_items(c.items);
        write_file(dir_ / "osascript.log", "");
        EXPECT_EQ(outcome(manager.is_enabled()), c.enabled ? "true" : "false");
        // A single count settles the status; the path is not read, so an entry that opens another
        // place also counts as enabled.
        EXPECT_EQ(commands_of(scripts()), Commands{"count"});
    }
}

// An answer to the count that is no count is a plain "no" for the status, and a failure for a
// change, which then changes nothing.
TEST_F(LoginItemManagerTest, AnAnswerThatIsNoCountChangesNothing) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "apps"));
    fs::create_directories(dir_ / "bin");
    // This runner ends with status 0, so the failures below can come only from what it printed. It
    // works with nothing else on PATH, because /bin/sh is named in full and echo is built into the
    // shell.
    write_file(dir_ / "bin/osascript", "#!/bin/sh\necho 'MorvexHostlet, Other'\n");
    fs::permissions(dir_ / "bin/osascript", fs::perms::owner_all);
    const ScopedEnv path("PATH", (dir_ / "bin").string());
    EXPECT_EQ(outcome(manager.is_enabled()), "false");
    // The message quotes the answer with its line end escaped, so the newline that echo adds
    // appears as \n and the error stays on one line.
    EXPECT_EQ(outcome(manager.enable()),
              "System Events answered the count of login items with \"MorvexHostlet, Other\\n\"");
    EXPECT_EQ(outcome(manager.disable()),
              "System Events answered the count of login items with \"MorvexHostlet, Other\\n\"");
}

TEST_F(LoginItemManagerTest, FailuresOfTheScriptRunner) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "apps"));
    // A runner killed by a signal has no exit status of its own, and is reported as status 1.
    const std::string status_1 = "failed to execute apple script with status 1";
    {
        const ScopedEnv exit("HOSTLET_FAKE_OSASCRIPT_EXIT", "3");
        EXPECT_EQ(outcome(manager.enable()), "failed to execute apple script with status 3");
        EXPECT_EQ(outcome(manager.disable()), "failed to execute apple script with status 3");
        // A runner that starts but fails reads as "not enabled" for the status query, while the
        // two changes pass its status on as an error.
        EXPECT_EQ(outcome(manager.is_enabled()), "false");
    }
    {
        const ScopedEnv signal("HOSTLET_FAKE_OSASCRIPT_SIGNAL", "KILL");
        // With an entry in the list, the "false" below can come only from the killed runner, not
        // from an empty list.
        set_items("MorvexHostlet\t/a\n");
        EXPECT_EQ(outcome(manager.enable()), status_1);
        EXPECT_EQ(outcome(manager.disable()), status_1);
        EXPECT_EQ(outcome(manager.is_enabled()), "false");
    }
    // Each operation stopped at its first script, the look at the list.
    EXPECT_EQ(commands_of(scripts()), Commands(6, "count"));
}

TEST_F(LoginItemManagerTest, WithoutTheScriptRunnerEveryOperationFails) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "apps"));
    fs::create_directories(dir_ / "empty-bin");
    // Replaces the whole search path, and only after the manager was made: the runner is looked up
    // when an operation runs, not when the manager is created.
    const ScopedEnv path("PATH", (dir_ / "empty-bin").string());
    const std::string missing = "No such file or directory (os error 2)";
    EXPECT_EQ(outcome(manager.enable()), missing);
    EXPECT_EQ(outcome(manager.disable()), missing);
    // Unlike a runner that fails, one that cannot be started makes the status query return an
    // error instead of "false".
    EXPECT_EQ(outcome(manager.is_enabled()), missing);
}

TEST_F(LoginItemManagerTest, EnableChecksThatTheAppPathStillExists) {
    const LoginItemManager manager = manager_for(bundle_executable(dir_ / "apps"));
    // The path was there when the manager was created, and the manager keeps it. Enable has to
    // look again, or it would register an entry that opens nothing.
    fs::remove_all(dir_ / "apps");
    EXPECT_EQ(outcome(manager.enable()), "app path does not exist");
    // The check comes before the first script, so even the count is not run.
    EXPECT_TRUE(scripts().empty());

    // The other two still ask the runner.
    set_items("MorvexHostlet\t/a\n");
    // Status and removal go by the entry's name alone, so an entry can still be found and removed
    // after the app itself is gone.
    EXPECT_EQ(outcome(manager.is_enabled()), "true");
    EXPECT_EQ(outcome(manager.disable()), "ok");
    EXPECT_EQ(commands_of(scripts()), (Commands{"count", "count", "delete"}));
}

}  // namespace
