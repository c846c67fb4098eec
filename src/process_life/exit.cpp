#include "process_life/exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace hostlet::process_life {

namespace {

struct ExitHooks {
    std::mutex mutex;
    std::vector<void (*)()> hooks;
};

ExitHooks& exit_hooks() {
    static ExitHooks* const hooks = new ExitHooks;  // used until the very end: never destroyed
    return *hooks;
}

}  // namespace

void add_exit_hook(void (*hook)()) {
    ExitHooks& exit = exit_hooks();
    const std::lock_guard lock(exit.mutex);
    exit.hooks.push_back(hook);
}

void exit_process(int status) {
    ExitHooks& exit = exit_hooks();
    // Never released: a second exit from another thread waits here for the first to end the process.
    exit.mutex.lock();
    for (const auto hook : exit.hooks) hook();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace hostlet::process_life
