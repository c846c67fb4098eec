#include "desktop/url_opener.hpp"

namespace hostlet::desktop {

std::expected<void, std::string> UrlOpener::open(const std::string& url) const {
    constexpr std::string_view failure_prefix = "shell error: failed to open: ";
    if (!url.starts_with(OPEN_SCOPE_PREFIX)) {
        return std::unexpected(std::string(failure_prefix) +
                               "Scoped command argument at position 0 was found, but failed regex validation " +
                               std::string(OPEN_SCOPE_PATTERN));
    }
    if (auto launched = launch(url); !launched) return std::unexpected(std::string(failure_prefix) + launched.error());
    return {};
}

}  // namespace hostlet::desktop
