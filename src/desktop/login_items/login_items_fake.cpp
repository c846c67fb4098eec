// A login-items list kept by the agent itself, in a text file beside what the item opens.
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "desktop/login_items/login_items.hpp"
#include "util/path.hpp"

namespace hostlet::desktop {
namespace {

struct Entry {
    std::string name;
    std::string path;
};

std::string list_path(const LoginItem& item) {
    return util::path::join(util::path::parent(item.path), std::string(fake_login_items_file_name));
}

// A missing file is an empty list.
std::vector<Entry> read_entries(const std::string& file) {
    std::vector<Entry> entries;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        entries.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return entries;
}

std::expected<void, std::string> write_entries(const std::string& file, const std::vector<Entry>& entries) {
    std::ostringstream text;
    for (const Entry& entry : entries) text << entry.name << '\t' << entry.path << '\n';
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.close();
    if (!out) return std::unexpected("cannot write the login items to " + file);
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
        erase_entries_named(entries, item.name);
        entries.push_back({item.name, item.path});
        return write_entries(file, entries);
    }

    std::expected<void, std::string> remove(const LoginItem& item) const override {
        const std::lock_guard lock(mutex_);
        const std::string file = list_path(item);
        auto entries = read_entries(file);
        if (erase_entries_named(entries, item.name) == 0) {
            return std::unexpected("no login item named \"" + item.name + "\"");
        }
        return write_entries(file, entries);
    }

    std::expected<bool, std::string> contains(const LoginItem& item) const override {
        const std::lock_guard lock(mutex_);
        for (const Entry& entry : read_entries(list_path(item))) {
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
