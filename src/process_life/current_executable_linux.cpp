#include <cerrno>
#include <string>

#include <unistd.h>

#include "process_life/current_executable.hpp"
#include "util/os_error.hpp"

namespace hostlet::process_life {

std::expected<std::string, std::string> current_executable() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return util::os_failure(errno);
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace hostlet::process_life
