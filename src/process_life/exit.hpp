#pragma once

// How the agent's process ends: at once, with what must outlive everything else done first.
namespace hostlet::process_life {

// Has `exit_process` call `hook` before the process ends, after the hooks added before it: the
// log's flush, say, and then the end of the programs that calls still wait on. A hook must
// neither throw nor end the process itself.
void add_exit_hook(void (*hook)());

// Ends the process at once with `status`, without running destructors under live workers, once
// the exit hooks have run, in the order they were added.
[[noreturn]] void exit_process(int status);

}  // namespace hostlet::process_life
