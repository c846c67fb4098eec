// The agent as a default Linux build makes it: its login item in the XDG autostart folder of a
// temporary home, and URLs handed to the system's real xdg-open, which finds the scheme's
// handler through temporary XDG folders. Nothing reaches the real user's home.

#include <filesystem>

#include <gtest/gtest.h>

#include "agent.hpp"
#include "ready.hpp"

namespace hostlet::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kSuccess = R"({"success":true})";
const std::string kFailure = R"({"success":false})";

std::string health(bool autostart_enabled) {
    return std::string(R"({"healthy":true,"currentVersion":"0.0.8","autostartEnabled":)") +
           (autostart_enabled ? "true" : "false") + "}";
}

// The desktop agent with HOME in its temp dir and the rest of `env` on top.
AgentOptions desktop_agent(std::vector<EnvVar> env = {}) {
    AgentOptions options;
    options.binary = HOSTLET_LINUX_DESKTOP_BINARY;
    options.bundle_layout = false;  // as the Linux build lays it out: a bare executable
    options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "@TMP@/home"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return options;
}

TEST(LinuxDesktop, TheLoginItemIsAnEntryInTheAutostartFolder) {
    Agent agent(desktop_agent());
    wait_until_ready(agent);
    const fs::path entry = agent.tmp_dir() / "home/.config/autostart/MorvexHostlet.desktop";

    EXPECT_FALSE(contains(agent.log_text(), "][ERROR]")) << agent.log_text();
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_TRUE(contains(read_file(entry), "\nExec=\"" + agent.executable_path().string() + "\"\n"))
        << read_file(entry);
    EXPECT_EQ(agent.get("/health-check").body, health(true));

    EXPECT_EQ(agent.get("/disable-autostart").body, kSuccess);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(agent.get("/health-check").body, health(false));

    const auto mark = agent.log_size();
    EXPECT_EQ(agent.get("/disable-autostart").body, kFailure);
    EXPECT_TRUE(contains(agent.log_since(mark),
                         debug_record("error while disabling autostart: No such file or directory (os error 2)")))
        << agent.log_since(mark);

    EXPECT_EQ(agent.get("/enable-autostart").body, kSuccess);
    EXPECT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(agent.get("/health-check").body, health(true));
}

TEST(LinuxDesktop, AnUnwritableAutostartFolderGivesTheSystemsError) {
    // A regular file where the configuration folder belongs stops even root.
    AgentOptions options = desktop_agent({{"XDG_CONFIG_HOME", "@TMP@/config"}});
    options.before_start = [](Agent& agent) { write_file(agent.tmp_dir() / "config", "not a folder\n"); };
    Agent agent(options);
    wait_until_ready(agent);
    const std::string error = "Not a directory (os error 20)";
    EXPECT_TRUE(contains(agent.log_text(),
                         record("hostlet::application", "ERROR", "error while enabling auto launch: " + error)))
        << agent.log_text();

    const auto mark = agent.log_size();
    EXPECT_EQ(agent.get("/enable-autostart").body, kFailure);
    EXPECT_EQ(agent.get("/health-check").body, health(false));
    EXPECT_TRUE(contains(agent.log_since(mark), debug_record("error while enabling autostart: " + error)))
        << agent.log_since(mark);
}

// The whole road: the request, the agent's checks, xdg-open's handler lookup in the XDG folders,
// and the handler started with the URL. Debian's xdg-open looks scheme handlers up only in a
// graphical session, so DISPLAY is set; no X server is needed for the lookup.
TEST(LinuxDesktop, OpenUrlReachesTheSchemesHandlerThroughTheRealXdgOpen) {
    AgentOptions options =
        desktop_agent({{"XDG_CONFIG_HOME", "@TMP@/config"}, {"XDG_DATA_HOME", "@TMP@/data"}, {"DISPLAY", ":0"}});
    options.before_start = [](Agent& agent) {
        const fs::path recorder = agent.tmp_dir() / "recorder";
        write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " +
                                 (agent.tmp_dir() / "recorded.tmp").string() + "\nmv " +
                                 (agent.tmp_dir() / "recorded.tmp").string() + " " +
                                 (agent.tmp_dir() / "recorded").string() + "\n");
        fs::permissions(recorder, fs::perms::owner_all);
        write_file(agent.tmp_dir() / "data/applications/morvex-recorder.desktop",
                   "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                       " %u\nMimeType=x-scheme-handler/morvex;\nNoDisplay=true\n");
        write_file(agent.tmp_dir() / "config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/morvex=morvex-recorder.desktop\n");
    };
    Agent agent(options);
    wait_until_ready(agent);

    EXPECT_EQ(agent.get("/open-url?path=project/42&user_id=u1").body, R"({"opened":true})");
    const fs::path recorded = agent.tmp_dir() / "recorded";
    ASSERT_TRUE(eventually([&] { return fs::exists(recorded); }, 15s)) << agent.log_text();
    EXPECT_EQ(read_file(recorded), "1\nmorvex://project/42\n");
}

}  // namespace
}  // namespace hostlet::e2e
