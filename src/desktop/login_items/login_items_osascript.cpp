#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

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

// The command's standard output, when it ran and ended with status 0.
std::expected<std::string, std::string> run_command(const std::string& command) {
    auto completion = run_system_events(command);
    if (!completion) return std::unexpected(completion.error());
    if (!completion->succeeded) {
        // A script that a signal ended counts as one that failed with 1.
        return std::unexpected("failed to execute apple script with status " +
                               std::to_string(completion->exit_code.value_or(1)));
    }
    return std::move(completion->standard_output);
}

// The entries of the item's name, asked of System Events by name: another app's entry is never
// read, so no name or path of another app, with a comma in it or any other text, can be taken
// for the agent's.
std::string every_entry_of(const LoginItem& item) {
    return "every login item whose name is " + applescript_string(item.name);
}

std::string count_command(const LoginItem& item) { return "count (" + every_entry_of(item) + ")"; }

std::string path_command(const LoginItem& item) { return "get the path of " + every_entry_of(item); }

// The number in the answer to `count_command`: digits and the line end; anything else is no count.
std::optional<std::size_t> parse_count(std::string_view output) {
    const std::string_view digits = util::trim_white_space(output);
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return count;
}

// How many entries bear the item's name.
std::expected<std::size_t, std::string> count_entries(const LoginItem& item) {
    const auto output = run_command(count_command(item));
    if (!output) return std::unexpected(output.error());
    const auto count = parse_count(*output);
    // Shown in part at most: the answer may run to the megabyte that is read.
    constexpr std::size_t shown = 80;
    if (!count) {
        return std::unexpected("System Events answered the count of login items with " +
                               util::quoted_for_debug(std::string_view(*output).substr(0, shown)) +
                               (output->size() > shown ? " and more" : ""));
    }
    return *count;
}

// Whether the one entry of the item's name opens the item's path. Only ever asked when there is
// exactly one, so the answer is one path, whatever it holds, and its line end.
std::expected<bool, std::string> sole_entry_opens_path(const LoginItem& item) {
    auto output = run_command(path_command(item));
    if (!output) return std::unexpected(output.error());
    std::string_view path = *output;
    if (path.ends_with('\n')) path.remove_suffix(1);
    return path == item.path;
}

// System Events removes the first entry of the name at each delete.
std::expected<void, std::string> delete_entries(const LoginItem& item, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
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
// the entries of the name are counted first: one entry, opening this path, is left as it is.
// Otherwise the new entry is made first and the stale ones go after it: `make` appends at the
// end and `delete` takes the first of the name, so deleting as many as there were leaves the
// new one, and a stop at any step leaves at least one entry of the name.
class OsascriptLoginItems final : public LoginItems {
public:
    std::expected<void, std::string> add(const LoginItem& item) const override {
        const auto stale = count_entries(item);
        if (!stale) return std::unexpected(stale.error());
        if (*stale == 1) {
            const auto opens_here = sole_entry_opens_path(item);
            if (!opens_here) return std::unexpected(opens_here.error());
            if (*opens_here) return {};
        }
        if (auto made = make_entry(item); !made) return made;
        return delete_entries(item, *stale);
    }

    // Every entry of the name. With none, the one delete fails, as System Events fails to
    // delete a missing entry.
    std::expected<void, std::string> remove(const LoginItem& item) const override {
        const auto count = count_entries(item);
        if (!count) return std::unexpected(count.error());
        return delete_entries(item, std::max<std::size_t>(*count, 1));
    }

    // At least one entry of the name. A failed query, or an answer that is no count, is a plain "no".
    std::expected<bool, std::string> contains(const LoginItem& item) const override {
        const auto completion = run_system_events(count_command(item));
        if (!completion) return std::unexpected(completion.error());
        if (!completion->succeeded) return false;
        const auto count = parse_count(completion->standard_output);
        return count.value_or(0) > 0;
    }
};

}  // namespace

std::shared_ptr<const LoginItems> osascript_login_items() { return std::make_shared<const OsascriptLoginItems>(); }

}  // namespace hostlet::desktop
