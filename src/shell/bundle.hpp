#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hostlet::shell {

// The application bundle that holds `executable` when it lies at <name>.app/Contents/MacOS/<name>,
// compared component by component with letter case significant: the bundle folder, three folders
// up, taken lexically. Nothing for any other layout.
std::optional<std::string> bundle_directory(std::string_view executable, std::string_view name);

}  // namespace hostlet::shell
