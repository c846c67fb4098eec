#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml.hpp"

// The "HOSTLET_" environment variables as a settings table.
namespace hostlet::config::env_source {

inline constexpr std::string_view prefix = "HOSTLET_";

// A variable's value read as a typed literal: a boolean, an integer, a decimal number, a
// double-quoted string, a single-quoted character, a bracketed list or a braced table.
// Any other text is the text itself.
std::unique_ptr<toml::node> read_literal(std::string_view text);

// The table that the environment gives, and for every top-level key the variable that set it.
struct EnvTable {
    toml::table values;
    std::vector<std::pair<std::string, std::string>> origins;  // key, variable name
};

EnvTable read(const std::vector<std::string>& environment);

}  // namespace hostlet::config::env_source
