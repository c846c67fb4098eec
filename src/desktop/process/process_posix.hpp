#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <expected>

#include "util/file.hpp"

// What starting a child process needs that each POSIX system provides in its own way.
namespace hostlet::desktop::process::platform {

// Flags for posix_spawnattr_setflags besides POSIX_SPAWN_SETSIGDEF and POSIX_SPAWN_SETSIGMASK.
short extra_spawn_flags();

// Makes the child inherit no descriptor above standard error, where that takes a file
// action; returns 0 or an error number.
int close_inherited_descriptors(posix_spawn_file_actions_t* actions);

// A pipe whose two ends are closed on exec; returns 0 or an error number.
int make_pipe(int ends[2]);

// What became ready while a child process was watched.
struct Readiness {
    bool ended = false;   // the child has ended (it is not reaped yet)
    bool output = false;  // the descriptor given to `wait` can be read (or is at its end)
};

// Watches a child process for its end, through one descriptor of the system's own kind.
class ExitWatch {
public:
    // Starts watching `pid`, a child that has not been reaped; fails with an error number.
    static std::expected<ExitWatch, int> start(pid_t pid);

    // Waits until the child has ended or `output` (a descriptor, or -1 for none) can be
    // read, for at most `timeout`; reports nothing ready once the time is up. Called until
    // it has reported the end.
    std::expected<Readiness, int> wait(int output, std::chrono::milliseconds timeout);

private:
    explicit ExitWatch(util::File watch, bool ended) : watch_(std::move(watch)), ended_(ended) {}

    util::File watch_;
    bool ended_;  // known to have ended when the watch began
};

}  // namespace hostlet::desktop::process::platform
