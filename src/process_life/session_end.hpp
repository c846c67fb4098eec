#pragma once

#include <functional>

// Where the system asks a running program to end other than by a signal: at log-off, at shut-down,
// or when an installer asks it to close. One file per platform.
namespace hostlet::process_life {

// Calls `request_stop` (from a thread of its own) when the system asks the agent to end, then holds
// the system's request until the process has ended. Where signals carry the request, does nothing.
void watch_session_end(std::function<void()> request_stop);

}  // namespace hostlet::process_life
