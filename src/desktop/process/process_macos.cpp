#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/process/process_posix.hpp"

namespace hostlet::desktop::process::platform {

// POSIX_SPAWN_CLOEXEC_DEFAULT (an Apple extension) treats every descriptor of the parent as
// close-on-exec in the child, except those that the file actions set up: 0, 1 and 2.
short extra_spawn_flags() { return POSIX_SPAWN_CLOEXEC_DEFAULT; }

// The flag above does this already.
int close_inherited_descriptors(posix_spawn_file_actions_t*) { return 0; }

// macOS has no pipe2. Setting FD_CLOEXEC after pipe() leaves a short window in which another
// thread's fork could inherit the ends, but our children are spawned with
// POSIX_SPAWN_CLOEXEC_DEFAULT, which closes them regardless.
int make_pipe(int ends[2]) {
    if (::pipe(ends) != 0) return errno;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) {
            const int error = errno;
            ::close(ends[0]);
            ::close(ends[1]);
            return error;
        }
    }
    return 0;
}

// A kqueue that reports the process's exit.
std::expected<ExitWatch, int> ExitWatch::start(pid_t pid) {
    util::File watch(::kqueue());
    if (!watch.valid()) return std::unexpected(errno);
    struct kevent exit_event {};
    EV_SET(&exit_event, pid, EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
    if (::kevent(watch.native(), &exit_event, 1, nullptr, 0, nullptr) == 0) return ExitWatch(std::move(watch), false);
    // A child that has already ended can no longer be watched.
    if (errno == ESRCH) return ExitWatch(std::move(watch), true);
    return std::unexpected(errno);
}

std::expected<Readiness, int> ExitWatch::wait(int output, std::chrono::milliseconds timeout) {
    struct kevent change {};
    if (output >= 0) EV_SET(&change, output, EVFILT_READ, EV_ADD, 0, 0, nullptr);
    // A child known to have ended is reported at once.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ended_ ? timeout.zero() : timeout);
    const timespec limit{.tv_sec = static_cast<time_t>(seconds.count()),
                         .tv_nsec = ended_ ? 0 : static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    struct kevent events[2] {};
    const int ready = ::kevent(watch_.native(), &change, output >= 0 ? 1 : 0, events, 2, &limit);
    if (ready < 0) return errno == EINTR ? std::expected<Readiness, int>() : std::unexpected(errno);
    Readiness readiness{.ended = ended_};
    for (int i = 0; i < ready; ++i) {
        if (events[i].filter == EVFILT_PROC) readiness.ended = true;
        if (events[i].filter == EVFILT_READ) readiness.output = true;
    }
    return readiness;
}

}  // namespace hostlet::desktop::process::platform
