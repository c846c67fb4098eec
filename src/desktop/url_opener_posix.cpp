// The URL goes to the opener program as its only argument.
#include "desktop/process/process.hpp"
#include "desktop/url_opener.hpp"

namespace hostlet::desktop {

std::expected<void, std::string> UrlOpener::launch(const std::string& url) const {
    const auto completion = process::run({.program = opener_program_, .arguments = {url}, .deadline = deadline_});
    if (!completion) return std::unexpected("Scoped shell IO error: " + completion.error());
    if (!completion->succeeded) return std::unexpected("Scoped shell IO error: Launcher failed with " + completion->status);
    return {};
}

// The opener program runs on its own here: no process is started for the agent's executable.
std::optional<int> open_url_if_started_for_it() { return std::nullopt; }

}  // namespace hostlet::desktop
