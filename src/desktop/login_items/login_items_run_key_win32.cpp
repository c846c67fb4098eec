#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "desktop/login_items/login_items.hpp"
#include "util/wide_text.hpp"
#include "util/os_error.hpp"

// The per-user Run key: one value named after the item, whose data is the command that Windows
// runs at log-on. Task Manager's Startup page switches an entry off without touching it, by a
// value of the same name under StartupApproved; the agent reads that switch and never writes it.
namespace hostlet::desktop {
namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* startup_approved_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::wstring with_backslashes(std::wstring path) {
    std::ranges::replace(path, L'/', L'\\');
    return path;
}

// The command as Windows writes it: the path in double quotes, so that spaces in it stay part of it.
std::wstring command_of(const LoginItem& item) { return L"\"" + with_backslashes(util::widen(item.path)) + L"\""; }

// The program a command runs: the text between its first pair of quotes, or else the whole text.
std::wstring_view program_of(std::wstring_view command) {
    const auto start = command.find_first_not_of(L' ');
    if (start == std::wstring_view::npos) return {};
    command.remove_prefix(start);
    if (!command.starts_with(L'"')) return command;
    command.remove_prefix(1);
    return command.substr(0, command.find(L'"'));
}

// Windows file names compare without regard to letter case, and either separator names a folder.
bool same_path(std::wstring_view a, std::wstring_view b) {
    const std::wstring left = with_backslashes(std::wstring(a));
    const std::wstring right = with_backslashes(std::wstring(b));
    return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// A value's bytes, of one of the `types` (RRF_RT_*); none when the key or the value is missing, or
// the value is of another type.
std::expected<std::optional<std::vector<BYTE>>, std::string> read_value(const wchar_t* key, const std::wstring& name,
                                                                         DWORD types) {
    std::vector<BYTE> data(256);
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), types, nullptr, data.data(), &size);
        if (status == ERROR_SUCCESS) {
            data.resize(size);
            return data;
        }
        if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE) return std::nullopt;
        if (status != ERROR_MORE_DATA) return util::system_failure(static_cast<int>(status));
        // The value may grow between two reads: ask again with the size it had.
        data.resize(std::max<std::size_t>(size, data.size() * 2));
    }
}

// The user switched the entry off in Task Manager: a binary value of its name whose first byte is odd.
std::expected<bool, std::string> switched_off(const std::wstring& name) {
    const auto approval = read_value(startup_approved_key, name, RRF_RT_REG_BINARY);
    if (!approval) return std::unexpected(approval.error());
    return *approval && !(*approval)->empty() && ((*approval)->front() & 1) != 0;
}

class RunKeyLoginItems final : public LoginItems {
public:
    // One value of the item's name: writing it replaces whatever it held.
    std::expected<void, std::string> add(const LoginItem& item) const override {
        HKEY key = nullptr;
        LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) return util::system_failure(static_cast<int>(status));
        const std::wstring command = command_of(item);
        const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));  // with the final NUL
        status = ::RegSetValueExW(key, util::widen(item.name).c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(command.c_str()), bytes);
        ::RegCloseKey(key);
        if (status != ERROR_SUCCESS) return util::system_failure(static_cast<int>(status));
        return {};
    }

    // Like deleting a login item that is not there, removing a missing value fails.
    std::expected<void, std::string> remove(const LoginItem& item) const override {
        HKEY key = nullptr;
        LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &key);
        if (status != ERROR_SUCCESS) return util::system_failure(static_cast<int>(status));
        status = ::RegDeleteValueW(key, util::widen(item.name).c_str());
        ::RegCloseKey(key);
        if (status != ERROR_SUCCESS) return util::system_failure(static_cast<int>(status));
        return {};
    }

    // Enabled: the value names this executable, and the user has not switched it off.
    std::expected<bool, std::string> contains(const LoginItem& item) const override {
        const std::wstring name = util::widen(item.name);
        // RRF_RT_REG_SZ takes an expandable string too, and expands it as Windows does before it
        // runs the command.
        const auto data = read_value(run_key, name, RRF_RT_REG_SZ);
        if (!data) return std::unexpected(data.error());
        if (!*data) return false;
        const std::wstring_view command(reinterpret_cast<const wchar_t*>((*data)->data()),
                                        (*data)->size() / sizeof(wchar_t));
        if (!same_path(program_of(command.substr(0, command.find(L'\0'))), util::widen(item.path))) return false;
        const auto off = switched_off(name);
        if (!off) return std::unexpected(off.error());
        return !*off;
    }
};

}  // namespace

std::shared_ptr<const LoginItems> run_key_login_items() { return std::make_shared<const RunKeyLoginItems>(); }

}  // namespace hostlet::desktop
