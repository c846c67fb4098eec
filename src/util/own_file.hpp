#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace hostlet::util {

// What a path that is no regular file designates, for the message that refuses it.
std::string_view kind_of(mode_t mode);

// Why the file with this status is not one of the agent's own, if it is not: only a regular
// file of the agent's own user that has no other name is. Anything else may have been planted
// to make the agent write, empty or trust another file.
std::optional<std::string> distrust(const struct stat& status);

}  // namespace hostlet::util
