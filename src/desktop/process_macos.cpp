#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/process_platform.hpp"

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

}  // namespace hostlet::desktop::process::platform
