#pragma once

// What the process sets up about itself before anything else runs, one file per platform.
namespace hostlet::shell {

void prepare_process();

}  // namespace hostlet::shell
