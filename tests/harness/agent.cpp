#include "agent.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef HOSTLET_BINARY
#error "HOSTLET_BINARY must name the agent executable"
#endif
#ifndef HOSTLET_FAKES_DIR
#error "HOSTLET_FAKES_DIR must name the directory of the fake system tools"
#endif

namespace hostlet::e2e {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// In a forked child before exec: nothing of the test process but 0, 1 and 2 reaches the agent.
void close_descriptors_from(int first) {
#ifdef __linux__
    ::close_range(static_cast<unsigned>(first), ~0U, 0);
#else
    const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = first; fd < limit; ++fd) ::close(fd);
#endif
}

[[maybe_unused]] std::string command_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

}  // namespace

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail(os_error("socket"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        fail(os_error("picking a free port"));
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

namespace {

fs::path make_temp_dir() {
    std::string pattern = "/tmp/hostlet-e2e.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail(os_error("mkdtemp"));
    // Canonical, so that paths the agent resolves compare equal to ours.
    return fs::canonical(pattern);
}

// The agent looks for App.toml from its working directory upwards; one left
// in a shared directory above the temp dir would change every test.
void refuse_stray_app_toml(const fs::path& tmp_dir) {
    for (auto dir = tmp_dir.parent_path();; dir = dir.parent_path()) {
        if (fs::exists(dir / "App.toml"))
            fail((dir / "App.toml").string() + " exists and would be read by every agent under test; remove it");
        if (dir == dir.root_path()) break;
    }
}

// A hard link keeps start-up cheap; copy when the link cannot be made.
void place_binary(const fs::path& binary, const fs::path& target) {
    std::error_code error;
    fs::create_hard_link(binary, target, error);
    if (!error) return;
    fs::copy_file(binary, target);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Copies a sanitizer setting from the test's environment, so runs under
// AddressSanitizer can be tuned from outside.
void pass_through(std::vector<std::string>& env, const char* name) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
}

}  // namespace

std::string record(std::string_view target, std::string_view level, std::string_view message) {
    return record_prefix(target, level, message) + "\n";
}

std::string record_prefix(std::string_view target, std::string_view level, std::string_view message) {
    std::string text = "][";
    text.append(target).append("][").append(level).append("] ").append(message);
    return text;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != text.npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
    }
    return lines;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) fail("cannot write " + path.string());
}

void write_executable(const fs::path& path) {
    write_file(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

Agent::Agent(AgentOptions options) : options_(options), bundle_layout_(options.bundle_layout) {
    tmp_dir_ = make_temp_dir();
    try {
        app_dir_ = options.app_subdir.empty() ? tmp_dir_ : tmp_dir_ / options.app_subdir;
        port_ = options.port.value_or(free_port());
        refuse_stray_app_toml(tmp_dir_);
        lay_out(options);
        if (options.before_start) options.before_start(*this);
        spawn(environment(options), options);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(tmp_dir_, ignored);
        throw;
    }
}

Agent::~Agent() {
    if (pid_ > 0 && !exit_code_) {
        ::kill(-pid_, SIGKILL);  // the agent and whatever it started
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (terminal_ >= 0) ::close(terminal_);
    std::error_code ignored;
    fs::remove_all(tmp_dir_, ignored);
}

fs::path Agent::bundle_path() const { return bundle_layout_ ? app_dir_ / "MorvexHostlet.app" : executable_path(); }

fs::path Agent::executable_path() const {
    return bundle_layout_ ? app_dir_ / "MorvexHostlet.app/Contents/MacOS/MorvexHostlet" : app_dir_ / "hostlet";
}

void Agent::lay_out(const AgentOptions& options) {
    fs::create_directories(executable_path().parent_path());
    place_binary(options.binary, executable_path());
    fs::create_directories(work_dir());
    write_executable(desktop_app_path());
    write_file(tmp_dir_ / "login-items", "");
    fs::create_directories(tmp_dir_ / "empty-bin");
    if (options.desktop_state) write_desktop_state(*options.desktop_state);
    if (options.app_toml) write_file(work_dir() / "App.toml", expand(*options.app_toml));
}

std::vector<std::string> Agent::environment(const AgentOptions& options) const {
    std::vector<EnvVar> vars = {
        // Without the fake, only an empty directory: the system's own osascript is never reached.
        {"PATH", options.fake_osascript_on_path ? std::string(HOSTLET_FAKES_DIR) + ":/usr/bin:/bin"
                                                : (tmp_dir_ / "empty-bin").string()},
        {"HOSTLET_SERVER_PORT", std::to_string(port_)},
        {"HOSTLET_LOG_LEVEL", "debug"},
        {"HOSTLET_FAKE_LOGIN_ITEMS", (tmp_dir_ / "login-items").string()},
        {"HOSTLET_FAKE_OSASCRIPT_LOG", (tmp_dir_ / "osascript.log").string()},
        {"HOSTLET_FAKE_OPENER_LOG", (tmp_dir_ / "opener.log").string()},
        // Far from UTC, so a time stamp in local time shows.
        {"TZ", "HLT-05:45"},
    };
    for (const auto& extra : options.env) {
        std::erase_if(vars, [&](const EnvVar& var) { return var.name == extra.name; });
        if (extra.value) vars.push_back({extra.name, expand(*extra.value)});
    }
    std::vector<std::string> env;
    for (const auto& var : vars) env.push_back(var.name + "=" + *var.value);
    // A sanitizer setting the test gives the agent wins over the one copied from outside.
    const auto test_sets = [&](std::string_view name) {
        return std::ranges::any_of(options.env, [&](const EnvVar& var) { return var.name == name; });
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (!test_sets(name)) pass_through(env, name);
    return env;
}

void Agent::spawn(const std::vector<std::string>& env, const AgentOptions& options) {
    const auto max_open_files = options.max_open_files;
    const auto max_open_files_hard = options.max_open_files_hard.value_or(max_open_files.value_or(0));
    // Everything the child needs is prepared before fork.
    const std::string program = executable_path().string();
    const std::string cwd = work_dir().string();
    const std::string out_path =
        options.standard_output ? expand(*options.standard_output) : (tmp_dir_ / "stdout").string();
    const std::string err_path = (tmp_dir_ / "stderr").string();
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
#ifdef __linux__
    const pid_t parent = ::getpid();
#endif
    if (options.controlling_terminal && terminal_ < 0) open_terminal();
    const std::string terminal = terminal_name_;

    pid_ = ::fork();
    if (pid_ < 0) fail(os_error("fork"));
    if (pid_ == 0) {
        if (terminal.empty()) {
            ::setpgid(0, 0);  // own group, so the destructor can kill the agent's children too
        } else {
            // A session of its own (and so a group of its own), whose controlling terminal is the
            // first terminal it opens.
            if (::setsid() < 0) ::_exit(127);
            const int tty = ::open(terminal.c_str(), O_RDWR);
            if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(127);
            ::close(tty);
        }
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // and a crashed test leaves nothing behind
        if (::getppid() != parent) ::_exit(127);
#endif
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        if (max_open_files) {
            const rlimit limit{*max_open_files, max_open_files_hard};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        close_descriptors_from(3);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    // Also from here, so it holds before kill(-pid) can run; a session leader makes its own.
    if (terminal.empty()) ::setpgid(pid_, pid_);
}

void Agent::open_terminal() {
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_ < 0) fail(os_error("posix_openpt"));
    if (::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) fail(os_error("grantpt"));
    const char* name = ::ptsname(terminal_);
    if (name == nullptr) fail(os_error("ptsname"));
    terminal_name_ = name;
    ::fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal_, F_SETFL, ::fcntl(terminal_, F_GETFL) | O_NONBLOCK);
}

std::string Agent::terminal_text() {
    char buffer[4096];
    for (ssize_t count; terminal_ >= 0 && (count = ::read(terminal_, buffer, sizeof buffer)) > 0;) {
        terminal_output_.append(buffer, static_cast<std::size_t>(count));
    }
    return terminal_output_;
}

void Agent::reap(int status) {
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::kill(-pid_, SIGKILL);  // leftovers such as a still sleeping fake tool
}

bool Agent::running() {
    if (exit_code_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reap(status);
        return false;
    }
    return true;
}

std::optional<int> Agent::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    return exit_code_;
}

void Agent::stop(int signal) {
    if (running()) ::kill(pid_, signal);
}

void Agent::restart() {
    stop(SIGTERM);
    const auto exit_code = wait_exit();
    if (exit_code != 0) fail("the agent did not stop before its restart" + diagnostics());
    fs::remove(log_path());
    exit_code_.reset();
    port_ = options_.port.value_or(free_port());
    spawn(environment(options_), options_);
}

std::chrono::milliseconds Agent::cpu_time() const {
#ifndef __linux__
    // "[[dd-]hh:]mm:ss[.cc]": each field before the seconds counts 60 times the next (days aside).
    const std::string text = command_output("ps -o time= -p " + std::to_string(pid_));
    double seconds = 0;
    std::istringstream fields(text);
    for (std::string field; std::getline(fields, field, ':');) seconds = seconds * 60 + std::stod(field);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
#else
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // The command name in parentheses may hold spaces; the fields after it do not.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) fail("cannot read the agent's CPU time from /proc");
    std::istringstream fields(stat.substr(name_end + 1));
    // Fields 3 to 13 come before utime (14) and stime (15).
    std::string skipped;
    for (int field = 3; field <= 13; ++field) fields >> skipped;
    unsigned long long user_ticks = 0, system_ticks = 0;
    if (!(fields >> user_ticks >> system_ticks)) fail("cannot read the agent's CPU time from /proc");
    const auto ticks_per_second = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
    return std::chrono::milliseconds((user_ticks + system_ticks) * 1000 / ticks_per_second);
#endif
}

std::size_t Agent::resident_kib() const { return memory_status_kib("VmRSS"); }

std::size_t Agent::peak_resident_kib() const { return memory_status_kib("VmHWM"); }

std::size_t Agent::memory_status_kib([[maybe_unused]] std::string_view field) const {
#ifndef __linux__
    return std::stoul(command_output("ps -o rss= -p " + std::to_string(pid_)));
#else
    const std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
    const std::string key = "\n" + std::string(field) + ":";
    const auto line = status.find(key);
    if (line == std::string::npos) fail("cannot read the agent's " + key.substr(1) + " from /proc");
    return std::stoul(status.substr(line + key.size()));  // "<n> kB"
#endif
}

std::size_t Agent::open_socket_count() const {
#ifndef __linux__
    // One line per TCP socket after lsof's header.
    const std::string listing = command_output("lsof -nP -a -p " + std::to_string(pid_) + " -iTCP");
    const auto lines = static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
    return lines == 0 ? 0 : lines - 1;
#else
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator entry("/proc/" + std::to_string(pid_) + "/fd", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code gone;  // the descriptor may close while we look
        if (fs::read_symlink(entry->path(), gone).string().starts_with("socket:")) ++count;
    }
    if (error) fail("cannot list the agent's descriptors: " + error.message());
    return count;
#endif
}

std::vector<pid_t> Agent::child_pids(std::string_view pattern) const {
    std::vector<pid_t> children;
    std::string command = "pgrep -P " + std::to_string(pid_);
    if (!pattern.empty()) command += " -f '" + std::string(pattern) + "'";
    std::istringstream listing(command_output(command));
    for (pid_t child = 0; listing >> child;) children.push_back(child);
    return children;
}

void Agent::wait_until_listening() {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running())
            fail("the agent exited with " + std::to_string(*exit_code_) + " before listening" + diagnostics());
        if (can_connect_ipv4(port_)) return;
        std::this_thread::sleep_for(20ms);
    }
    fail("the agent is not listening on port " + std::to_string(port_) + diagnostics());
}

std::string Agent::diagnostics() const { return "\n--- stderr ---\n" + stderr_text() + "\n--- log ---\n" + log_text(); }

Response Agent::request(std::string_view raw) {
    auto connection = connect();
    connection.send(raw);
    return connection.read_response(raw.starts_with("HEAD "));
}

std::optional<Response> Agent::try_request(std::string_view raw) {
    auto connection = connect();
    connection.send(raw);
    return connection.try_read_response(raw.starts_with("HEAD "));
}

Response Agent::get(std::string_view target, std::optional<std::string_view> origin) {
    return request(request_text("GET", target, origin));
}

Response Agent::head(std::string_view target, std::optional<std::string_view> origin) {
    return request(request_text("HEAD", target, origin));
}

void Agent::write_desktop_state(std::string_view json) { write_file(desktop_state_path(), expand(json)); }

void Agent::remove_desktop_state() { fs::remove(desktop_state_path()); }

std::string Agent::log_text() const { return read_file(log_path()); }

std::size_t Agent::log_size() const {
    std::error_code error;
    const auto size = fs::file_size(log_path(), error);
    return error ? 0 : static_cast<std::size_t>(size);
}

std::string Agent::log_since(std::size_t offset) const {
    const auto text = log_text();
    return offset < text.size() ? text.substr(offset) : std::string();
}

bool Agent::wait_for_log(std::string_view needle, std::chrono::milliseconds timeout) const {
    return eventually([&] { return contains(log_text(), needle); }, timeout);
}

std::string Agent::stdout_text() const { return read_file(tmp_dir_ / "stdout"); }

std::string Agent::stderr_text() const { return read_file(tmp_dir_ / "stderr"); }

std::vector<LoginItem> Agent::login_items() const {
    std::vector<LoginItem> items;
    for (const auto& line : lines_of(read_file(tmp_dir_ / "login-items"))) {
        const auto tab = line.find('\t');
        items.push_back({line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1)});
    }
    return items;
}

void Agent::set_login_items(const std::vector<LoginItem>& items) const {
    std::string content;
    for (const auto& item : items) content += item.name + "\t" + item.path + "\n";
    write_file(tmp_dir_ / "login-items", content);
}

std::vector<std::string> Agent::osascript_scripts() const { return lines_of(read_file(tmp_dir_ / "osascript.log")); }

std::vector<OpenerCall> Agent::opener_calls() const {
    const std::string text = read_file(tmp_dir_ / "opener.log");
    std::vector<OpenerCall> calls;
    std::size_t at = 0;
    const auto next_line = [&] {
        const auto end = text.find('\n', at);
        if (end == std::string::npos) fail("truncated opener record");
        std::string line = text.substr(at, end - at);
        at = end + 1;
        return line;
    };
    const auto field = [&](std::string_view name) {
        std::string line = next_line();
        if (!line.starts_with(name)) fail("unexpected opener record line: " + line);
        return line.substr(name.size());
    };
    while (at < text.size()) {
        if (next_line() != "call") fail("opener record does not start with 'call'");
        OpenerCall call;
        call.stdin_target = field("stdin=");
        call.stdout_target = field("stdout=");
        call.stderr_target = field("stderr=");
        const auto argc = std::stoul(field("argc="));
        for (std::size_t i = 0; i < argc; ++i) {
            const auto length = std::stoul(next_line());
            call.args.push_back(text.substr(at, length));
            at += length + 1;  // the bytes, then their line end
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

std::string Agent::expand(std::string_view text) const {
    std::string result(text);
    replace_all(result, kTmpPlaceholder, tmp_dir_.string());
    replace_all(result, kAppDirPlaceholder, app_dir_.string());
    replace_all(result, kAppExePlaceholder, desktop_app_path().string());
    replace_all(result, kPortPlaceholder, std::to_string(port_));
    return result;
}

}  // namespace hostlet::e2e
