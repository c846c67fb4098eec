#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/process/process_posix.hpp"

namespace hostlet::desktop::process::platform {

short extra_spawn_flags() { return 0; }

// glibc closes every descriptor from 3 up in the child.
int close_inherited_descriptors(posix_spawn_file_actions_t* actions) {
    return posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

// pipe2 sets close-on-exec atomically with the creation.
int make_pipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno; }

// A pidfd: readable once the process has ended.
std::expected<ExitWatch, int> ExitWatch::start(pid_t pid) {
    // Through syscall(): glibc 2.36's <sys/pidfd.h> declares its wrapper without C linkage.
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (watch < 0) return std::unexpected(errno);
    return ExitWatch(util::File(watch), false);
}

std::expected<Readiness, int> ExitWatch::wait(int output, std::chrono::milliseconds timeout) {
    pollfd watched[2] = {{watch_.native(), POLLIN, 0}, {output, POLLIN, 0}};
    const int ready = ::poll(watched, output >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    if (ready < 0) return errno == EINTR ? std::expected<Readiness, int>() : std::unexpected(errno);
    return Readiness{.ended = ended_ || watched[0].revents != 0, .output = output >= 0 && watched[1].revents != 0};
}

}  // namespace hostlet::desktop::process::platform
