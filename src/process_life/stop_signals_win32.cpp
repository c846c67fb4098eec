// Windows has no signal masks: the C runtime's SIGINT and SIGTERM reach the handler the server
// installs, and a GUI-subsystem agent gets neither (the end of the session reaches it apart).
#include "process_life/stop_signals.hpp"

namespace hostlet::process_life {

void hold_stop_signals() {}

void release_stop_signals() {}

}  // namespace hostlet::process_life
