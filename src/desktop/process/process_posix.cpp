#include "desktop/process/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/process/process_posix.hpp"
#include "process_life/exit.hpp"
#include "util/file.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"

extern char** environ;

namespace hostlet::desktop::process {
namespace {

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// The agent ignores SIGPIPE, and its threads may hold signals back; its children get the
// default action back and start with no signal held.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        sigset_t none_held;
        sigemptyset(&none_held);
        posix_spawnattr_setsigmask(&attributes_, &none_held);
        posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                                  platform::extra_spawn_flags()));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

std::expected<void, int> wire_standard_streams(FileActions& actions, Output output, int output_pipe) {
    auto* fa = actions.get();
    int error = posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0 && output == Output::capture) {
        error = posix_spawn_file_actions_adddup2(fa, output_pipe, STDOUT_FILENO);
        if (error == 0) error = posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (error == 0) {
        error = posix_spawn_file_actions_addopen(fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (error == 0) error = posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The child must not keep the agent's sockets or log file open.
    if (error == 0) error = platform::close_inherited_descriptors(fa);
    if (error != 0) return std::unexpected(error);
    return {};
}

// The search path: PATH, or the system's default when it is not set.
std::string search_path() {
    if (const char* path = std::getenv("PATH")) return path;
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (fallback.empty()) return "/usr/bin:/bin";
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.pop_back();  // the terminating NUL
    return fallback;
}

// The program in the first absolute search path entry that holds it as an executable file.
// Empty and relative entries are skipped: they name the working directory (or a place below
// it), where whoever may write there could plant a program of that name. Fails as a search by
// the system would: EACCES when only something that cannot be run was found, ENOENT otherwise.
std::expected<std::string, int> find_on_search_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    int error = ENOENT;
    const std::string entries = search_path();
    for (std::size_t start = 0; start <= entries.size();) {
        const std::size_t end = std::min(entries.find(':', start), entries.size());
        const std::string_view directory(entries.data() + start, end - start);
        start = end + 1;
        if (!directory.starts_with('/')) continue;
        const std::string candidate = util::path::join(directory, program);
        struct stat status {};
        if (::stat(candidate.c_str(), &status) != 0) continue;
        if (S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        error = EACCES;
    }
    return std::unexpected(error);
}

// Waits for a child that has ended or been killed and takes its wait status.
std::expected<int, int> reap_process(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return status;
}

// The children that calls wait on right now. A recorded child is killed only under the lock and
// reaped only once it has left the record, so that the exit, which kills and reaps what is
// recorded, never reaches a process id that the system has since given to another process.
struct RunningChildren {
    std::mutex mutex;
    std::vector<pid_t> pids;
};

RunningChildren& running_children() {
    static RunningChildren* const children = new RunningChildren;  // used until the very end: never destroyed
    return *children;
}

// A child that a call waits on: recorded from its start until it is reaped, and killed and
// reaped when the call leaves without having reaped it, by an early return or an exception.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ == 0) return;
        {
            // The child alone: what it started itself (the application a URL opener launched,
            // say) lives on.
            const std::lock_guard lock(running_children().mutex);
            ::kill(pid_, SIGKILL);
        }
        (void)reap();
    }

    // Starts the program; returns 0 or an error number. The lock is held across the start, so
    // that no child is ever unrecorded, and none starts once the exit has begun.
    int spawn(const std::string& path, const FileActions& actions, const SpawnAttributes& attributes,
              const std::vector<char*>& argv) {
        RunningChildren& children = running_children();
        const std::lock_guard lock(children.mutex);
        children.pids.reserve(children.pids.size() + 1);  // so that recording it cannot fail
        pid_t pid = 0;
        if (const int error = posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
            error != 0) {
            return error;
        }
        children.pids.push_back(pid);
        pid_ = pid;
        return 0;
    }

    pid_t pid() const { return pid_; }

    // Waits for the child, which has ended or been killed, and takes its wait status.
    std::expected<int, int> reap() {
        {
            RunningChildren& children = running_children();
            const std::lock_guard lock(children.mutex);
            std::erase(children.pids, pid_);
        }
        return reap_process(std::exchange(pid_, 0));
    }

private:
    pid_t pid_ = 0;
};

// How the child ended, as the system's wait status tells it.
void record_end(int wait_status, Completion& completion) {
    completion.succeeded = wait_status == 0;
    if (WIFEXITED(wait_status)) completion.exit_code = WEXITSTATUS(wait_status);
    completion.status = "ExitStatus(unix_wait_status(" + std::to_string(wait_status) + "))";
}

// "10 s", or "250 ms" for a time that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

enum class Read { data, nothing_yet, end, too_much };

// Appends to `output` what one read of `fd` gives, up to one byte more than is captured.
std::expected<Read, int> read_some(int fd, std::string& output) {
    char buffer[4096];
    const std::size_t wanted = std::min(sizeof buffer, max_captured_output + 1 - output.size());
    for (;;) {
        const ssize_t count = ::read(fd, buffer, wanted);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
            return output.size() > max_captured_output ? Read::too_much : Read::data;
        }
        if (count == 0) return Read::end;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::nothing_yet;
        if (errno != EINTR) return std::unexpected(errno);
    }
}

// Takes what a child that has ended left in the pipe. Whatever it left running may hold the
// pipe open, so nothing more is waited for.
std::expected<Read, int> read_rest(int fd, std::string& output) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    for (;;) {
        const auto read = read_some(fd, output);
        if (!read || *read != Read::data) return read;
    }
}

std::string program_name(const Command& command) { return std::string(util::path::file_name(command.program)); }

std::unexpected<std::string> deadline_failure(const Command& command) {
    return std::unexpected(program_name(command) + " did not end within " + duration_text(command.deadline) +
                           " and was killed");
}

std::unexpected<std::string> output_failure(const Command& command) {
    return std::unexpected(program_name(command) + " wrote more than " +
                           std::to_string(max_captured_output / (1024 * 1024)) +
                           " MiB to its standard output and was killed");
}

// Waits for the child to end within the command's deadline, reading its output meanwhile
// when it is captured, and reaps it. A failure returns with the child unreaped: the caller's
// guard kills and reaps it.
std::expected<Completion, std::string> wait_within_deadline(Child& child, const Command& command,
                                                            util::File& output) {
    auto watch = platform::ExitWatch::start(child.pid());
    if (!watch) return util::os_failure(watch.error());
    Completion completion;
    const auto deadline = std::chrono::steady_clock::now() + command.deadline;
    for (bool ended = false; !ended;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= left.zero()) return deadline_failure(command);
        const auto ready = watch->wait(output.native(), left);
        if (!ready) return util::os_failure(ready.error());
        if (ready->output) {
            const auto read = read_some(output.native(), completion.standard_output);
            if (!read) return util::os_failure(read.error());
            if (*read == Read::too_much) return output_failure(command);
            if (*read == Read::end) output.close();
        }
        ended = ready->ended;
    }
    if (output.valid()) {
        const auto rest = read_rest(output.native(), completion.standard_output);
        if (!rest) return util::os_failure(rest.error());
        if (*rest == Read::too_much) return output_failure(command);
    }
    const auto status = child.reap();
    if (!status) return util::os_failure(status.error());
    record_end(*status, completion);
    return completion;
}

}  // namespace

std::expected<Completion, std::string> run(const Command& command) {
    // The agent's exit is the deadline of its children too: from the first child on, the exit
    // ends them, after the hooks added at the start (the log's flush).
    static std::once_flag exit_hook_added;
    std::call_once(exit_hook_added, [] { process_life::add_exit_hook(end_all_before_exit); });
    // The system reads arguments up to the first NUL: such an argument would arrive cut short.
    const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (has_nul(command.program) || std::ranges::any_of(command.arguments, has_nul)) return util::os_failure(EINVAL);
    if (command.deadline <= command.deadline.zero()) return util::os_failure(EINVAL);

    int pipe_ends[2] = {-1, -1};
    if (command.output == Output::capture) {
        if (const int error = platform::make_pipe(pipe_ends); error != 0) return util::os_failure(error);
    }
    util::File read_end(pipe_ends[0]);
    util::File write_end(pipe_ends[1]);

    FileActions actions;
    if (auto wired = wire_standard_streams(actions, command.output, write_end.native()); !wired) {
        return util::os_failure(wired.error());
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const auto executable = command.search_path ? find_on_search_path(command.program)
                                                : std::expected<std::string, int>(command.program);
    if (!executable) return util::os_failure(executable.error());

    const SpawnAttributes attributes;
    Child child;
    if (const int error = child.spawn(*executable, actions, attributes, argv); error != 0) {
        return util::os_failure(error);
    }
    write_end.close();  // so that reading ends when the child closes its copy
    return wait_within_deadline(child, command, read_end);
}

void end_all_before_exit() noexcept {
    RunningChildren& children = running_children();
    // Never released: from here on no child starts, and none is killed or reaped elsewhere.
    children.mutex.lock();
    for (const pid_t pid : children.pids) ::kill(pid, SIGKILL);
    for (const pid_t pid : children.pids) (void)reap_process(pid);
}

}  // namespace hostlet::desktop::process
