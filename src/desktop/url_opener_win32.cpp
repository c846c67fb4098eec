#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "desktop/url_opener.hpp"
#include "util/wide_text.hpp"
#include "util/os_error.hpp"

// On Windows the opener is the shell itself: ShellExecuteExW hands the URL to the program
// registered for its scheme. That program is the user's desktop application, which must outlive
// the agent: the shell starts it on its own, in no job of the agent's, and it inherits none of
// the agent's handles (the sockets are kept from children too: http/listen_options_win32.cpp).
namespace hostlet::desktop {
namespace {

constexpr std::string_view failure_prefix = "Scoped shell IO error: ";

// The shell may hand the URL to an extension that it activates through COM, so the calling thread
// (one of the waiting pool's) joins an apartment for the call, as ShellExecuteEx asks. A thread
// already in the other kind of apartment keeps it, and the call still runs there.
class ComApartment {
public:
    ComApartment()
        : joined_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComApartment() {
        if (joined_) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool joined_;
};

// The shell puts the URL into the handler's command line as registered, typically `"app.exe" "%1"`.
// A quote in the URL would end that argument and let the rest of the URL pass arguments of its
// own to the application, and backslashes before a quote change what the quote means: both are
// written percent-encoded, as a URL may carry any character, and the application decodes them.
std::string for_command_line(std::string_view url) {
    std::string encoded;
    for (const char c : url) {
        if (c == '"') {
            encoded += "%22";
        } else if (c == '\\') {
            encoded += "%5C";
        } else {
            encoded += c;
        }
    }
    return encoded;
}

}  // namespace

// `opener_program_` names the call ("ShellExecuteExW"). The call returns once the program has
// been started, so `deadline_`, which bounds a program that the agent waits for, has nothing to bound.
std::expected<void, std::string> UrlOpener::launch(const std::string& url) const {
    const ComApartment apartment;
    const std::wstring target = util::widen(for_command_line(url));
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    // Finish before returning (the pool's thread may end right after), and never show a dialog
    // (such as "pick an app") to a user who did not ask the agent for anything.
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = target.c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&execute)) {
        return std::unexpected(std::string(failure_prefix) + util::system_error_text(static_cast<int>(::GetLastError())));
    }
    return {};
}

}  // namespace hostlet::desktop
