#pragma once

#include <expected>
#include <string>

// What the login item opens, as the system names it. One file per platform.
namespace hostlet::desktop {

// The absolute path with links resolved (POSIX) or made full (Windows, with '/' separators).
std::expected<std::string, std::string> canonical_app_path(const std::string& path);

// Whether something exists at the path.
bool app_path_exists(const std::string& path);

}  // namespace hostlet::desktop
