#pragma once

#include <spawn.h>

// What starting a child process needs that each platform provides in its own way.
namespace hostlet::desktop::process::platform {

// Flags for posix_spawnattr_setflags besides POSIX_SPAWN_SETSIGDEF.
short extra_spawn_flags();

// Makes the child inherit no descriptor above standard error, where that takes a file
// action; returns 0 or an error number.
int close_inherited_descriptors(posix_spawn_file_actions_t* actions);

// A pipe whose two ends are closed on exec; returns 0 or an error number.
int make_pipe(int ends[2]);

}  // namespace hostlet::desktop::process::platform
