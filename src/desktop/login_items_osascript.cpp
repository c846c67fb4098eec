#include <sys/wait.h>

#include "desktop/deadlines.hpp"
#include "desktop/login_items.hpp"
#include "desktop/process.hpp"
#include "util/text.hpp"

namespace hostlet::desktop {
namespace {

// An AppleScript string literal, escaped so that the text cannot end it early.
std::string applescript_string(std::string_view text) {
    std::string literal = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal + "\"";
}

std::expected<process::Completion, std::string> run_system_events(const std::string& command) {
    return process::run({
        .program = "osascript",
        .arguments = {"-e", "tell application \"System Events\" to " + command},
        .search_path = true,
        .output = process::Output::capture,
        .deadline = deadlines::osascript,
    });
}

int exit_code(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1; }

std::expected<void, std::string> run_change(const std::string& command) {
    const auto completion = run_system_events(command);
    if (!completion) return std::unexpected(completion.error());
    if (completion->wait_status != 0) {
        return std::unexpected("failed to execute apple script with status " +
                               std::to_string(exit_code(completion->wait_status)));
    }
    return {};
}

class OsascriptLoginItems final : public LoginItems {
public:
    std::expected<void, std::string> add(const LoginItem& item) const override {
        return run_change("make login item at end with properties {name:" + applescript_string(item.name) +
                          ",path:" + applescript_string(item.path) + ",hidden:false}");
    }

    std::expected<void, std::string> remove(const LoginItem& item) const override {
        return run_change("delete login item " + applescript_string(item.name));
    }

    // The list answers with the names joined by ", "; a failed query is a plain "no".
    std::expected<bool, std::string> contains(const LoginItem& item) const override {
        const auto completion = run_system_events("get the name of every login item");
        if (!completion) return std::unexpected(completion.error());
        if (completion->wait_status != 0) return false;
        std::string_view names = completion->standard_output;
        if (!util::is_valid_utf8(names)) names = {};
        for (std::size_t start = 0;;) {
            const std::size_t comma = names.find(',', start);
            if (util::trim_white_space(names.substr(start, comma - start)) == item.name) return true;
            if (comma == std::string_view::npos) return false;
            start = comma + 1;
        }
    }
};

}  // namespace

std::shared_ptr<const LoginItems> osascript_login_items() { return std::make_shared<const OsascriptLoginItems>(); }

}  // namespace hostlet::desktop
