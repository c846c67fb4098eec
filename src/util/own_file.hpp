#pragma once

#include <optional>
#include <string>

#include "util/file.hpp"

namespace hostlet::util {

// Why the file with this status is not one of the agent's own, if it is not: only a regular
// file of the agent's own user that has no other name is. Anything else may have been planted
// to make the agent write, empty or trust another file.
std::optional<std::string> distrust(const FileStatus& status);

}  // namespace hostlet::util
