// The end of a session reaches a POSIX agent as SIGTERM, which the server handles.
#include "process_life/session_end.hpp"

namespace hostlet::process_life {

void watch_session_end(std::function<void()>) {}

}  // namespace hostlet::process_life
