#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/path.hpp"

namespace hostlet::util::path {

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::expected<void, int> make_directories(const std::string& path, unsigned mode) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) == 0) return {};
    if (const std::string above = parent(path); above != path) {
        if (auto made = make_directories(above, mode); !made) return made;
    }
    // Another process may have made it meanwhile.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return std::unexpected(errno);
    return {};
}

std::expected<std::string, int> current_directory() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::unexpected(errno);
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

}  // namespace hostlet::util::path
