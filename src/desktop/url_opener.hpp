#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/child_deadlines.hpp"

namespace hostlet::desktop {

// The URLs the agent may hand to the system: those of the desktop application's scheme.
inline constexpr std::string_view OPEN_SCOPE_PREFIX = "morvex://";
// The scope as the refusal names it.
inline constexpr std::string_view OPEN_SCOPE_PATTERN = "^morvex://";

// Hands URLs inside the open scope to the system: through a program on POSIX, which it waits
// for until the deadline; on Windows through the shell's call, made in a process of its own that
// it waits for alike (the opener setting only names the call there).
class UrlOpener {
public:
    explicit UrlOpener(std::string opener_program, std::chrono::milliseconds deadline = deadlines::url_opener)
        : opener_program_(std::move(opener_program)), deadline_(deadline) {}

    // Checks the URL against the scope, then hands it to the system. Fails with a printable text.
    std::expected<void, std::string> open(const std::string& url) const;

private:
    // Hands an URL in scope to the system; one definition per platform. Fails with the text
    // that follows "failed to open: ".
    std::expected<void, std::string> launch(const std::string& url) const;

    std::string opener_program_;
    std::chrono::milliseconds deadline_;
};

// In a process that the Windows opener started to make the shell's call (the agent's own
// executable, with the URL on its command line): makes that call and gives the exit code for the
// process. Nothing in any other process, and nothing on other platforms.
std::optional<int> open_url_if_started_for_it();

}  // namespace hostlet::desktop
