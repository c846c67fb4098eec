#pragma once

// Runs the real hostlet binary for one test: a private temp dir holding a fake
// application bundle, a fresh working directory, a free port, the fake system
// tools and a clean environment. Everything it starts is killed when it goes
// out of scope, and the temp dir is removed.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "http_client.hpp"

namespace hostlet::e2e {

// The web origin that kStandardDesktopState admits.
inline constexpr std::string_view kAppOrigin = "http://localhost:3000";
// The origin admitted when the desktop state names none.
inline constexpr std::string_view kDefaultAppOrigin = "https://app.morvex.com";

// Placeholders expanded in desktop states, App.toml text and env values.
inline constexpr std::string_view kTmpPlaceholder = "@TMP@";         // the agent's temp dir
inline constexpr std::string_view kAppDirPlaceholder = "@APP_DIR@";  // the dir that holds the bundle
inline constexpr std::string_view kAppExePlaceholder = "@APP_EXE@";  // the fake desktop application
inline constexpr std::string_view kPortPlaceholder = "@PORT@";       // the agent's port

// Admits kAppOrigin, signs in "u1" and "a b", names an executable desktop
// application and the "morvex" scheme: every endpoint can succeed with it.
inline constexpr std::string_view kStandardDesktopState =
    R"({"appOrigin":"http://localhost:3000","authedUserIDs":["u1","a b"],)"
    R"("executablePath":"@APP_EXE@","protocol":"morvex"})";

struct EnvVar {
    std::string name;
    std::optional<std::string> value;  // none: leave the variable out
};

class Agent;

struct AgentOptions {
    // The agent executable placed in the bundle.
    std::filesystem::path binary = HOSTLET_BINARY;
    // Written to desktop.json next to the bundle before start; none: no file.
    std::optional<std::string> desktop_state = std::string(kStandardDesktopState);
    // Applied in order over the default environment; a later entry wins. A sanitizer setting
    // (ASAN_OPTIONS, say) given here replaces the one copied from the tests' environment.
    std::vector<EnvVar> env;
    // MorvexHostlet.app/Contents/MacOS/MorvexHostlet, or else a bare executable "hostlet".
    bool bundle_layout = true;
    // Path under the temp dir of the directory that holds the bundle ("" = the temp dir).
    std::string app_subdir;
    bool fake_osascript_on_path = true;
    // Written as App.toml in the working directory.
    std::optional<std::string> app_toml;
    // Reuse a port (to collide with another agent); none: a free one.
    std::optional<std::uint16_t> port;
    // Runs after the temp dir is laid out, right before the process starts.
    std::function<void(Agent&)> before_start;
    // Soft and hard RLIMIT_NOFILE of the agent; none: inherited from the tests.
    std::optional<unsigned long> max_open_files;
    // The hard RLIMIT_NOFILE when it differs from the soft one above; none: the same.
    std::optional<unsigned long> max_open_files_hard;
    // Where the agent's standard output goes, placeholders expanded (a FIFO that before_start
    // made and opened for reading, say); none: the file that stdout_text() reads.
    std::optional<std::string> standard_output;
    // The agent leads a session of its own whose controlling terminal is a pseudo-terminal the
    // test holds, as when it is started from a shell: what reads /dev/tty waits there, since
    // nobody types. Its standard streams stay as above.
    bool controlling_terminal = false;
};

struct LoginItem {
    std::string name;
    std::string path;
    bool operator==(const LoginItem&) const = default;
};

struct OpenerCall {
    std::string stdin_target, stdout_target, stderr_target;  // what fds 0-2 pointed at
    std::vector<std::string> args;
};

class Agent {
public:
    explicit Agent(AgentOptions options = {});
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& tmp_dir() const { return tmp_dir_; }
    const std::filesystem::path& app_dir() const { return app_dir_; }
    // The bundle directory, or the bare executable.
    std::filesystem::path bundle_path() const;
    std::filesystem::path executable_path() const;
    std::filesystem::path desktop_app_path() const { return tmp_dir_ / "desktop-app"; }
    std::filesystem::path desktop_state_path() const { return app_dir_ / "desktop.json"; }
    std::filesystem::path work_dir() const { return tmp_dir_ / "work"; }
    // Where the log goes with the default log settings.
    std::filesystem::path log_path() const { return app_dir_ / "logs" / "MorvexHostlet.log"; }

    // Returns once the port accepts connections; throws if the process ends first
    // or nothing listens within a few seconds.
    void wait_until_listening();
    // The exit code (128 + signal number when a signal ended it), or none when
    // the process still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);
    bool running();
    void stop(int signal = SIGTERM);
    // Stops the agent with SIGTERM, waits for it to exit and starts it again from the same
    // place with the same options, on a fresh port unless the options name one. The log of
    // the earlier run is removed first, so that the log holds only what the new run writes.
    void restart();

    // CPU time the agent process has used so far: all its threads, user and system.
    std::chrono::milliseconds cpu_time() const;
    // How many sockets the agent process has open, listening or connected.
    std::size_t open_socket_count() const;
    // The agent's child processes, ended ones it has not reaped included; with a pattern, those
    // whose command line holds it.
    std::vector<pid_t> child_pids(std::string_view pattern = "") const;
    // The agent's resident memory right now, in KiB.
    std::size_t resident_kib() const;
    // The most resident memory the agent has had so far, in KiB (Linux only: elsewhere, right now).
    std::size_t peak_resident_kib() const;

    // One request on a fresh connection. `request` takes raw bytes.
    Response request(std::string_view raw);
    std::optional<Response> try_request(std::string_view raw);
    Response get(std::string_view target, std::optional<std::string_view> origin = kAppOrigin);
    Response head(std::string_view target, std::optional<std::string_view> origin = kAppOrigin);
    Connection connect() const { return Connection(port_); }

    void write_desktop_state(std::string_view json);  // placeholders expanded
    void remove_desktop_state();

    std::string log_text() const;
    std::size_t log_size() const;
    std::string log_since(std::size_t offset) const;
    // Polls the log until it contains `needle`.
    bool wait_for_log(std::string_view needle, std::chrono::milliseconds timeout = 5s) const;
    std::string stdout_text() const;
    std::string stderr_text() const;
    // What the agent has written to its controlling terminal so far (controlling_terminal).
    std::string terminal_text();

    std::vector<LoginItem> login_items() const;
    void set_login_items(const std::vector<LoginItem>& items) const;
    std::vector<std::string> osascript_scripts() const;  // one per run, oldest first
    std::vector<OpenerCall> opener_calls() const;

    std::string expand(std::string_view text) const;

private:
    void lay_out(const AgentOptions& options);
    std::vector<std::string> environment(const AgentOptions& options) const;
    void spawn(const std::vector<std::string>& env, const AgentOptions& options);
    void reap(int status);
    // Opens the pseudo-terminal of controlling_terminal.
    void open_terminal();
    // A field of /proc/<pid>/status given in kB, such as VmRSS.
    std::size_t memory_status_kib(std::string_view field) const;
    std::string diagnostics() const;

    AgentOptions options_;
    std::filesystem::path tmp_dir_, app_dir_;
    bool bundle_layout_ = true;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    // The pseudo-terminal's side that the test holds, and the name of the agent's side.
    int terminal_ = -1;
    std::string terminal_name_;
    std::string terminal_output_;
};

// Log helpers. A record reads "[date][time][target][LEVEL] message\n"; the
// needles below include the "]" that ends the time stamp, so they match whole
// records only.
std::string record(std::string_view target, std::string_view level, std::string_view message);
inline std::string debug_record(std::string_view message) { return record("app", "DEBUG", message); }
// The same without the line end, for messages whose tail is not fixed.
std::string record_prefix(std::string_view target, std::string_view level, std::string_view message);
inline std::string debug_record_prefix(std::string_view message) { return record_prefix("app", "DEBUG", message); }

// Polls `condition` until it holds; false when it still fails after `timeout`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);
// A port nothing listens on right now.
std::uint16_t free_port();

std::size_t count_of(std::string_view text, std::string_view needle);
inline bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != text.npos; }
std::vector<std::string> lines_of(std::string_view text);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// Writes an executable "#!/bin/sh" script that exits 0.
void write_executable(const std::filesystem::path& path);

}  // namespace hostlet::e2e
