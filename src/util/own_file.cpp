#include "util/own_file.hpp"

namespace hostlet::util {

std::optional<std::string> distrust(const FileStatus& status) {
    if (status.kind != FileKind::regular) return "is " + std::string(describe(status.kind)) + ", not a regular file";
    if (!status.owned_by_user) return "is owned by another user (" + status.owner + ")";
    if (status.links != 1) return "has other names too (" + std::to_string(status.links) + " hard links)";
    return std::nullopt;
}

}  // namespace hostlet::util
