#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

// Where the system keeps what it starts when the user logs in. One backend per way of keeping
// it; the login-item manager works out the item and hands it to the backend the build chose.
namespace hostlet::desktop {

struct LoginItem {
    std::string name;  // the name the item bears in the system's list
    std::string path;  // the absolute path of what the item opens
};

class LoginItems {
public:
    virtual ~LoginItems() = default;

    // Leaves the item as the one entry of its name: entries of that name that open another
    // path, or repeat it, go.
    virtual std::expected<void, std::string> add(const LoginItem& item) const = 0;
    // Removes every entry of the item's name; fails when there is none.
    virtual std::expected<void, std::string> remove(const LoginItem& item) const = 0;
    virtual std::expected<bool, std::string> contains(const LoginItem& item) const = 0;
};

// The login-items list of macOS's System Events, changed and read through `osascript`.
std::shared_ptr<const LoginItems> osascript_login_items();

// The running app as SMAppService's main app service (macOS 13 and later), with no Automation
// prompt; through `osascript_login_items` where SMAppService is missing. Built on Apple only.
std::shared_ptr<const LoginItems> service_management_login_items();

// The user's XDG autostart folder, holding one desktop entry named after the package.
// Built everywhere but on Apple.
std::shared_ptr<const LoginItems> xdg_autostart_login_items(std::string_view package_name);

// Where that entry lies: $XDG_CONFIG_HOME/autostart/<package name>.desktop, with
// ~/.config in place of an unset, empty or relative XDG_CONFIG_HOME.
std::expected<std::string, std::string> xdg_autostart_entry_path(std::string_view package_name);

// The per-user Run key of Windows, one value named after the item. Built on Windows only.
std::shared_ptr<const LoginItems> run_key_login_items();

// A list kept by the agent itself, for tests where the system has no login items to drive: a
// text file named `fake_login_items_file_name` in the folder that holds what the item opens
// (the app location), one line "<name>\t<path>" per entry, which a test reads and writes. Like a
// per-user Run key, it holds one entry per name: `add` replaces the item's entry, and `contains`
// asks for an entry of the item's name that opens its path.
inline constexpr std::string_view fake_login_items_file_name = "login-items.fake";
std::shared_ptr<const LoginItems> fake_login_items();

}  // namespace hostlet::desktop
