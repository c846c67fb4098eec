#include "util/path.hpp"

#include <algorithm>

namespace hostlet::util::path {

std::string join(std::string_view base, std::string_view path) {
    if (is_absolute(path) || base.empty()) return std::string(path);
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

}  // namespace hostlet::util::path
