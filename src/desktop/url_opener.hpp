#pragma once

#include <chrono>
#include <expected>
#include <regex>
#include <string>
#include <string_view>

#include "desktop/child_deadlines.hpp"

namespace hostlet::desktop {

// The URLs the agent may hand to the system: those of the desktop application's scheme.
inline constexpr std::string_view OPEN_SCOPE_PATTERN = "^morvex://";

// Hands URLs inside the open scope to the system's URL opener.
class UrlOpener {
public:
    // Compiles the scope pattern; fails with the pattern's error.
    static std::expected<UrlOpener, std::string> create(std::string_view scope_pattern, std::string opener_program,
                                                        std::chrono::milliseconds deadline = deadlines::url_opener);

    // Checks the URL against the scope, then runs the opener with the URL as its only
    // argument and waits for it, killing it once the deadline has passed. Fails with a
    // printable text.
    std::expected<void, std::string> open(const std::string& url) const;

private:
    UrlOpener(std::string pattern, std::regex scope, std::string opener_program, std::chrono::milliseconds deadline);

    std::string pattern_;
    std::regex scope_;
    std::string opener_program_;
    std::chrono::milliseconds deadline_;
};

}  // namespace hostlet::desktop
