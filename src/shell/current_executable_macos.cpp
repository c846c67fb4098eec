#include <mach-o/dyld.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/app.hpp"
#include "util/os_error.hpp"

namespace hostlet::shell {

std::expected<std::string, std::string> current_executable() {
    // _NSGetExecutablePath gives the path the executable was started by, which may hold
    // symbolic links or "..": on a buffer too small it fails and says the size it needs.
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string started_as(size, '\0');
    if (_NSGetExecutablePath(started_as.data(), &size) != 0) return util::os_failure(ENAMETOOLONG);
    // realpath resolves it to the file's canonical path, as the system reports it on Linux.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(started_as.c_str(), nullptr), &std::free);
    if (!resolved) return util::os_failure(errno);
    return std::string(resolved.get());
}

}  // namespace hostlet::shell
