#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/login_items/desktop_entry.hpp"
#include "desktop/login_items/login_items.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"
#include "util/whole_file.hpp"

namespace hostlet::desktop {
namespace {

// An absolute path from the environment; relative ones are ignored, as the base directory rules say.
std::optional<std::string> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return value;
}

// HOME, or else the home directory that the password database gives the user.
std::expected<std::string, std::string> home_directory() {
    if (auto home = absolute_variable("HOME")) return *home;
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0) return util::os_failure(error);
    if (found == nullptr || found->pw_dir[0] != '/') {
        return std::unexpected(std::string("no home directory: HOME is not set and the user has none on record"));
    }
    return found->pw_dir;
}

// A desktop entry is a few hundred bytes; a larger file is read no further.
constexpr std::size_t max_entry_size = 64 * 1024;

// The user's own entry, read as the desktop reads it: through a symbolic link, whoever owns it.
constexpr util::TrustRule entry_rule{
    .owners = util::Owners::anyone,
    .one_name_only = false,
    .link = util::FinalLink::followed,
};
constexpr unsigned entry_mode = 0600;

// Replaces the entry whole, so that a desktop reading the folder sees the old entry or the new
// one, never part of one.
std::error_code write_entry(const std::string& path, std::string_view content) {
    const auto folder = util::Folder::open(util::path::parent(path));
    if (!folder) return folder.error();
    return folder->replace(util::path::file_name(path), content, entry_mode);
}

std::string entry_text(const LoginItem& item) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + desktop_entry::escape_value(item.name) + "\n"
           "Exec=" + desktop_entry::exec_value(item.path) + "\n"
           "X-GNOME-Autostart-enabled=true\n"
           "NoDisplay=true\n";
}

class XdgAutostartLoginItems final : public LoginItems {
public:
    explicit XdgAutostartLoginItems(std::string_view package_name) : package_name_(package_name) {}

    std::expected<void, std::string> add(const LoginItem& item) const override {
        const auto path = xdg_autostart_entry_path(package_name_);
        if (!path) return std::unexpected(path.error());
        // The base directory rules ask for 0700 on folders made for the user.
        if (auto made = util::path::make_directories(util::path::parent(*path), 0700); !made) {
            return util::os_failure(made.error());
        }
        if (const auto error = write_entry(*path, entry_text(item))) return std::unexpected(util::error_text(error));
        return {};
    }

    // Like deleting a login item that is not there, removing a missing entry fails.
    std::expected<void, std::string> remove(const LoginItem&) const override {
        const auto path = xdg_autostart_entry_path(package_name_);
        if (!path) return std::unexpected(path.error());
        if (::unlink(path->c_str()) != 0) return util::os_failure(errno);
        return {};
    }

    // Enabled: a regular file, not hidden, whose Exec runs this item's path.
    std::expected<bool, std::string> contains(const LoginItem& item) const override {
        const auto path = xdg_autostart_entry_path(package_name_);
        if (!path) return std::unexpected(path.error());
        const auto read = util::read_whole_file(*path, entry_rule, max_entry_size);
        if (const auto* error = std::get_if<std::error_code>(&read)) return std::unexpected(util::error_text(*error));
        if (const auto* refused = std::get_if<util::RefusedFile>(&read)) {
            if (refused->refusal.why == util::Distrust::not_regular) return false;
            return std::unexpected("the entry " + refused->refusal.reason);
        }
        const auto* entry = std::get_if<util::WholeFile>(&read);
        if (entry == nullptr) return false;  // missing

        if (desktop_entry::value(entry->text, "Hidden") == "true") return false;
        const auto exec = desktop_entry::value(entry->text, "Exec");
        return exec && desktop_entry::exec_program(*exec) == item.path;
    }

private:
    std::string package_name_;
};

}  // namespace

std::shared_ptr<const LoginItems> xdg_autostart_login_items(std::string_view package_name) {
    return std::make_shared<const XdgAutostartLoginItems>(package_name);
}

std::expected<std::string, std::string> xdg_autostart_entry_path(std::string_view package_name) {
    std::optional<std::string> config_home = absolute_variable("XDG_CONFIG_HOME");
    if (!config_home) {
        const auto home = home_directory();
        if (!home) return std::unexpected(home.error());
        config_home = util::path::join(*home, ".config");
    }
    return util::path::join(*config_home, "autostart/" + std::string(package_name) + ".desktop");
}

}  // namespace hostlet::desktop
