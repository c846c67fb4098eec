#include "logging/log_file.hpp"

namespace hostlet::logging {

// A reparse point (a symbolic link or a junction, opened as itself) or a file with another name
// would have the agent empty and take over another file. The folder is the user's own, so the
// owner is not asked.
std::optional<std::string> distrust_as_log(const util::FileStatus& status) {
    if (status.kind != util::FileKind::regular) {
        return "is " + std::string(util::describe(status.kind)) + ", not a regular file";
    }
    if (status.links != 1) return "has other names too (" + std::to_string(status.links) + " hard links)";
    return std::nullopt;
}

}  // namespace hostlet::logging
