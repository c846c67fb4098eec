#include "shell/bundle.hpp"

#include "util/path.hpp"

namespace hostlet::shell {

std::optional<std::string> bundle_directory(std::string_view executable, std::string_view name) {
    const std::string file_name(name);
    if (!util::path::ends_with_components(executable, {file_name + ".app", "Contents", "MacOS", file_name})) {
        return std::nullopt;
    }
    return util::path::parent(util::path::parent(util::path::parent(executable)));
}

}  // namespace hostlet::shell
