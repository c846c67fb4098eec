#pragma once

#include <boost/json/value_from.hpp>

namespace hostlet::server {

// The answer of the command endpoints: {"success":true|false}.
struct CommandResult {
    bool success = false;
};

inline void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const CommandResult& result) {
    json = {{"success", result.success}};
}

}  // namespace hostlet::server
