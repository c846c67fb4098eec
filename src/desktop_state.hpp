#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace hostlet {

struct ServerState;

// What the desktop application tells the agent through its state file, which only it writes.
struct DesktopState {
    std::optional<std::vector<std::string>> authed_user_ids;
    std::optional<std::string> app_origin;
    std::optional<std::string> executable_path;
    std::optional<std::string> protocol;

    // The defaults: only the product's public web origin is known, which the build chose.
    static DesktopState defaults(std::string default_app_origin);

    // Reads the file afresh: the defaults when there is no file, the file laid over the
    // defaults otherwise, and nothing (after a debug record) when it cannot be read or parsed
    // or is larger than 1 MiB.
    static std::optional<DesktopState> from_server_state(const ServerState& state);

    // The same for a given path and defaults.
    static std::optional<DesktopState> from_file(const std::string& path, const DesktopState& defaults);

    // The file's content laid over the defaults, or the parser's description of the failure.
    static std::expected<DesktopState, std::string> parse(std::string_view json, const DesktopState& defaults);

    bool operator==(const DesktopState&) const = default;
};

}  // namespace hostlet
