#pragma once

// What the process sets up about itself before anything else runs, one file per platform.
namespace hostlet::process_life {

void prepare_process();

}  // namespace hostlet::process_life
