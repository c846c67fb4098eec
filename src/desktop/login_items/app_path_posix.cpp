#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "desktop/login_items/app_path.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace hostlet::desktop {

std::expected<std::string, std::string> canonical_app_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return util::os_failure(errno);
    return util::to_valid_utf8(resolved.get());
}

bool app_path_exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace hostlet::desktop
