#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <csignal>

#include "process_life/process_setup.hpp"

namespace hostlet::process_life {
namespace {

// Applications started from the desktop get a soft limit of 256 descriptors, which a few hundred
// connections exhaust; the agent takes what the hard limit allows.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    rlim_t wanted = limit.rlim_max;
#ifdef OPEN_MAX
    // macOS refuses a soft limit above OPEN_MAX, even under an unlimited hard limit.
    wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // on failure the agent keeps the limit it has
}

}  // namespace

void prepare_process() {
    // A client that leaves while its answer is written must fail that write, not end the agent.
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();
}

}  // namespace hostlet::process_life
