#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include "desktop/child_deadlines.hpp"
#include "desktop/login_items/login_items.hpp"
#include "desktop/process/process.hpp"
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

// The command's standard output, when it ran and ended with status 0.
std::expected<std::string, std::string> run_command(const std::string& command) {
    auto completion = run_system_events(command);
    if (!completion) return std::unexpected(completion.error());
    if (completion->wait_status != 0) {
        return std::unexpected("failed to execute apple script with status " +
                               std::to_string(exit_code(completion->wait_status)));
    }
    return std::move(completion->standard_output);
}

const std::string every_name = "get the name of every login item";
const std::string every_path = "get the path of every login item";

// The names in the answer to `every_name`, which joins them with ", ": split at every comma,
// so a name that holds one gives several. A piece that is not UTF-8 names nothing of ours.
std::vector<std::string_view> listed_names(std::string_view output) {
    std::vector<std::string_view> names;
    for (std::size_t start = 0;;) {
        const std::size_t comma = output.find(',', start);
        names.push_back(util::trim_white_space(output.substr(start, comma - start)));
        if (comma == std::string_view::npos) return names;
        start = comma + 1;
    }
}

// The paths in the answer to `every_path`, in the same order. Paths are absolute, so only a
// ", " before a "/" parts two: a comma inside a path stays in it unless "/" follows its space.
std::vector<std::string_view> listed_paths(std::string_view output) {
    if (output.ends_with('\n')) output.remove_suffix(1);
    std::vector<std::string_view> paths;
    for (std::size_t start = 0;;) {
        const std::size_t separator = output.find(", /", start);
        paths.push_back(output.substr(start, separator - start));
        if (separator == std::string_view::npos) return paths;
        start = separator + 2;
    }
}

// Whether the one entry named `item.name` opens `item.path`. The n-th path goes with the n-th
// name only when both lists split into as many pieces; when a comma in a name or ", /" in a
// path breaks that, the entry cannot be told, and counts as opening something else.
bool sole_entry_opens(const std::vector<std::string_view>& names, const std::vector<std::string_view>& paths,
                      const LoginItem& item) {
    if (names.size() != paths.size()) return false;
    const auto named = std::ranges::find(names, item.name);
    return paths[static_cast<std::size_t>(named - names.begin())] == item.path;
}

// System Events removes the first entry of the name at each delete.
std::expected<void, std::string> delete_entries(const LoginItem& item, std::ptrdiff_t count) {
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        if (auto deleted = run_command("delete login item " + applescript_string(item.name)); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    return {};
}

std::expected<void, std::string> make_entry(const LoginItem& item) {
    auto made = run_command("make login item at end with properties {name:" + applescript_string(item.name) +
                            ",path:" + applescript_string(item.path) + ",hidden:false}");
    if (!made) return std::unexpected(made.error());
    return {};
}

// System Events keeps every entry it is asked to make, also a second one of the same name, so
// the list is looked at first: one entry of the name, opening this path, is left as it is;
// otherwise the entries of the name go and one that opens this path is made.
class OsascriptLoginItems final : public LoginItems {
public:
    std::expected<void, std::string> add(const LoginItem& item) const override {
        const auto names_output = run_command(every_name);
        if (!names_output) return std::unexpected(names_output.error());
        const auto names = listed_names(*names_output);
        const auto ours = std::ranges::count(names, item.name);
        if (ours > 0) {
            const auto paths_output = run_command(every_path);
            if (!paths_output) return std::unexpected(paths_output.error());
            if (ours == 1 && sole_entry_opens(names, listed_paths(*paths_output), item)) return {};
            if (auto deleted = delete_entries(item, ours); !deleted) return deleted;
        }
        return make_entry(item);
    }

    // Every entry of the name. With none, the one delete fails, as System Events fails to
    // delete a missing entry.
    std::expected<void, std::string> remove(const LoginItem& item) const override {
        const auto names_output = run_command(every_name);
        if (!names_output) return std::unexpected(names_output.error());
        const auto ours = std::ranges::count(listed_names(*names_output), item.name);
        return delete_entries(item, std::max<std::ptrdiff_t>(ours, 1));
    }

    // A failed query is a plain "no", and output that is not UTF-8 counts as empty.
    std::expected<bool, std::string> contains(const LoginItem& item) const override {
        const auto completion = run_system_events(every_name);
        if (!completion) return std::unexpected(completion.error());
        if (completion->wait_status != 0 || !util::is_valid_utf8(completion->standard_output)) return false;
        const auto names = listed_names(completion->standard_output);
        return std::ranges::find(names, item.name) != names.end();
    }
};

}  // namespace

std::shared_ptr<const LoginItems> osascript_login_items() { return std::make_shared<const OsascriptLoginItems>(); }

}  // namespace hostlet::desktop
