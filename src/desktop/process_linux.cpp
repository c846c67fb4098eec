#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/process_platform.hpp"

namespace hostlet::desktop::process::platform {

short extra_spawn_flags() { return 0; }

// glibc closes every descriptor from 3 up in the child.
int close_inherited_descriptors(posix_spawn_file_actions_t* actions) {
    return posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

// pipe2 sets close-on-exec atomically with the creation.
int make_pipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno; }

}  // namespace hostlet::desktop::process::platform
