#include "desktop/url_opener.hpp"

#include "desktop/child_deadlines.hpp"
#include "desktop/process/process.hpp"

namespace hostlet::desktop {
namespace {

constexpr std::string_view failure_prefix = "shell error: failed to open: ";

}  // namespace

std::expected<UrlOpener, std::string> UrlOpener::create(std::string_view scope_pattern, std::string opener_program,
                                                        std::chrono::milliseconds deadline) {
    try {
        std::regex scope(scope_pattern.begin(), scope_pattern.end(), std::regex::ECMAScript);
        return UrlOpener(std::string(scope_pattern), std::move(scope), std::move(opener_program), deadline);
    } catch (const std::regex_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

UrlOpener::UrlOpener(std::string pattern, std::regex scope, std::string opener_program, std::chrono::milliseconds deadline)
    : pattern_(std::move(pattern)), scope_(std::move(scope)), opener_program_(std::move(opener_program)), deadline_(deadline) {}

std::expected<void, std::string> UrlOpener::open(const std::string& url) const {
    // Without the multiline flag "^" matches only at the start of the text.
    if (!std::regex_search(url, scope_)) {
        return std::unexpected(std::string(failure_prefix) +
                               "Scoped command argument at position 0 was found, but failed regex validation " +
                               pattern_);
    }
    const auto completion = process::run({.program = opener_program_, .arguments = {url}, .deadline = deadline_});
    if (!completion) return std::unexpected(std::string(failure_prefix) + "Scoped shell IO error: " + completion.error());
    if (completion->wait_status != 0) {
        return std::unexpected(std::string(failure_prefix) + "Scoped shell IO error: Launcher failed with " +
                               "ExitStatus(unix_wait_status(" + std::to_string(completion->wait_status) + "))");
    }
    return {};
}

}  // namespace hostlet::desktop
