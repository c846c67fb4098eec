#pragma once

// The signals that ask the agent to stop (SIGINT and SIGTERM), held back until the server can stop
// in order. One file per platform.
namespace hostlet::process_life {

// Holds the stop signals back from the calling thread, and from every thread it starts later
// (children start with none held). Called while the process has one thread.
void hold_stop_signals();

// Lets them through again on the calling thread, whose signal handling then takes them.
void release_stop_signals();

}  // namespace hostlet::process_life
