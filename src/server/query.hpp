#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reading fields from a query string ("a=1&b=x+y").
namespace hostlet::server::query {

// The decoded value of the field called `name` when the query gives it exactly once;
// nothing when it is missing or repeated. Never rejects a query.
std::optional<std::string> single_field(std::optional<std::string_view> query, std::string_view name);

}  // namespace hostlet::server::query
