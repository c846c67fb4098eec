#include "util/path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace hostlet::util::path {

std::string join(std::string_view base, std::string_view path) {
    if (path.starts_with('/') || base.empty()) return std::string(path);
    std::string joined(base);
    if (!joined.ends_with('/')) joined += '/';
    return joined.append(path);
}

std::string parent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // Separators before the last component belong to it: "/a//b" -> "/a", "//b" -> "/".
    const std::size_t end = path.find_last_not_of('/', slash);
    return end == std::string_view::npos ? std::string("/") : std::string(path.substr(0, end + 1));
}

std::string_view file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        if (slash != 0) parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

bool ends_with_components(std::string_view path, const std::vector<std::string>& suffix) {
    const std::vector<std::string_view> parts = components(path);
    return parts.size() >= suffix.size() && std::equal(suffix.rbegin(), suffix.rend(), parts.rbegin());
}

std::expected<void, int> make_directories(const std::string& path, mode_t mode) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) == 0) return {};
    if (const std::string above = parent(path); above != path) {
        if (auto made = make_directories(above, mode); !made) return made;
    }
    // Another process may have made it meanwhile.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(errno);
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
