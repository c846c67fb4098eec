#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "desktop/login_items/desktop_entry.hpp"
#include "desktop/login_items/login_items.hpp"
#include "util/file.hpp"
#include "util/os_error.hpp"
#include "util/path.hpp"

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

// Writes through a temporary file in the same folder and a rename, so that a desktop reading
// the folder sees the old entry or the new one, never part of one.
std::expected<void, int> write_atomically(const std::string& path, std::string_view content) {
    std::string temporary =
        util::path::join(util::path::parent(path), "." + std::string(util::path::file_name(path)) + ".XXXXXX");
    util::File file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid()) return std::unexpected(errno);
    std::expected<void, int> written;
    if (const auto error = util::write_all(file, content)) written = std::unexpected(error.value());
    if (written && ::fsync(file.native()) != 0) written = std::unexpected(errno);
    file.close();
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = std::unexpected(errno);
    if (!written) ::unlink(temporary.c_str());
    return written;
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
        if (auto written = write_atomically(*path, entry_text(item)); !written) return util::os_failure(written.error());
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
        // A FIFO in the entry's place cannot hold the opening up.
        const auto file = util::open_file(*path, util::OpenFor::reading, util::FinalLink::followed);
        if (!file) {
            const auto error = file.error();
            if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return false;
            return std::unexpected(util::error_text(error));
        }
        const auto status = util::status_of(*file);
        if (!status) return std::unexpected(util::error_text(status.error()));
        if (status->kind != util::FileKind::regular) return false;
        const auto text = util::read_up_to(*file, max_entry_size, static_cast<std::size_t>(status->size));
        if (!text) return std::unexpected(util::error_text(text.error()));

        if (desktop_entry::value(*text, "Hidden") == "true") return false;
        const auto exec = desktop_entry::value(*text, "Exec");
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
