#include "logging/log_file.hpp"

#include "util/own_file.hpp"

namespace hostlet::logging {

// Only a regular file of the agent's own user with no other name: anything else may have been
// planted to make the agent empty or write another file.
std::optional<std::string> distrust_as_log(const util::FileStatus& status) { return util::distrust(status); }

}  // namespace hostlet::logging
