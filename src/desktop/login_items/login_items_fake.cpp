// A login-items list kept by the agent itself, in a text file beside what the item opens.
#include <mutex>
#include <sstream>
#include <variant>
#include <vector>

#include "desktop/login_items/login_items.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"
#include "util/whole_file.hpp"

namespace hostlet::desktop {
namespace {

struct Entry {
    std::string name;
    std::string path;
};

std::string list_path(const LoginItem& item) {
    return util::path::join(util::path::parent(item.path), std::string(fake_login_items_file_name));
}

// The list is the tests' own, beside what the item opens: taken as found.
constexpr util::TrustRule list_rule{
    .owners = util::Owners::anyone,
    .one_name_only = false,
    .link = util::FinalLink::followed,
};
// Far more than the few entries a test makes.
constexpr std::size_t max_list_size = 1024 * 1024;
constexpr unsigned list_mode = 0644;

// A missing file is an empty list.
std::expected<std::vector<Entry>, std::string> read_entries(const std::string& file) {
    const auto read = util::read_whole_file(file, list_rule, max_list_size);
    if (std::holds_alternative<util::MissingFile>(read)) return std::vector<Entry>{};
    const auto cannot_read = [&](const std::string& why) {
        return std::unexpected("cannot read the login items from " + file + ": " + why);
    };
    if (const auto* error = std::get_if<std::error_code>(&read)) return cannot_read(util::error_text(*error));
    if (const auto* refused = std::get_if<util::RefusedFile>(&read)) return cannot_read("it " + refused->refusal.reason);
    std::vector<Entry> entries;
    std::istringstream in(std::get<util::WholeFile>(read).text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        entries.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return entries;
}

std::expected<void, std::string> write_entries(const std::string& file, const std::vector<Entry>& entries) {
    std::string text;
    for (const Entry& entry : entries) text += entry.name + '\t' + entry.path + '\n';
    auto folder = util::Folder::open(util::path::parent(file));
    const auto error = folder ? folder->replace(util::path::file_name(file), text, list_mode) : folder.error();
    if (error) return std::unexpected("cannot write the login items to " + file + ": " + util::error_text(error));
    return {};
}

std::size_t erase_entries_named(std::vector<Entry>& entries, const std::string& name) {
    return std::erase_if(entries, [&](const Entry& entry) { return entry.name == name; });
}

// Whatever was there, the item ends as the one entry of its name, as a value of a registry key
// is one per name. Calls within the process take turns, so that no reader sees half a list.
class FakeLoginItems final : public LoginItems {
public:
    std::expected<void, std::string> add(const LoginItem& item) const override {
        const std::lock_guard lock(mutex_);
        const std::string file = list_path(item);
        auto entries = read_entries(file);
        if (!entries) return std::unexpected(entries.error());
        erase_entries_named(*entries, item.name);
        entries->push_back({item.name, item.path});
        return write_entries(file, *entries);
    }

    std::expected<void, std::string> remove(const LoginItem& item) const override {
        const std::lock_guard lock(mutex_);
        const std::string file = list_path(item);
        auto entries = read_entries(file);
        if (!entries) return std::unexpected(entries.error());
        if (erase_entries_named(*entries, item.name) == 0) {
            return std::unexpected("no login item named \"" + item.name + "\"");
        }
        return write_entries(file, *entries);
    }

    std::expected<bool, std::string> contains(const LoginItem& item) const override {
        const std::lock_guard lock(mutex_);
        const auto entries = read_entries(list_path(item));
        if (!entries) return std::unexpected(entries.error());
        for (const Entry& entry : *entries) {
            if (entry.name == item.name && entry.path == item.path) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
};

}  // namespace

std::shared_ptr<const LoginItems> fake_login_items() { return std::make_shared<const FakeLoginItems>(); }

}  // namespace hostlet::desktop
