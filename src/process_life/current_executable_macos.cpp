#include <mach-o/dyld.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "process_life/current_executable.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"

namespace hostlet::process_life {

std::expected<std::string, std::string> current_executable() {
    // _NSGetExecutablePath gives the path the executable was started by, symbolic links and ".."
    // kept as they are: on a buffer too small it fails and says the size it needs.
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string started_as(size, '\0');
    if (_NSGetExecutablePath(started_as.data(), &size) != 0) return util::os_failure(ENAMETOOLONG);
    started_as.resize(std::strlen(started_as.c_str()));
    // A relative path names a file from the working directory, which may change later.
    if (started_as.starts_with('/')) return started_as;
    const auto directory = util::path::current_directory();
    if (!directory) return util::os_failure(directory.error());
    return util::path::join(*directory, started_as);
}

}  // namespace hostlet::process_life
