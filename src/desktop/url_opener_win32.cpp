#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <type_traits>

#include "desktop/url_opener.hpp"
#include "process_life/current_executable.hpp"
#include "process_life/process_setup.hpp"
#include "util/os_error.hpp"
#include "util/wide_text.hpp"

// On Windows the opener is the shell itself: ShellExecuteExW hands the URL to the program registered
// for its scheme. That program is the user's desktop application, which must outlive the agent: the
// shell starts it on its own, and it inherits none of the agent's handles (the sockets are kept from
// children too: http/listen_options_win32.cpp).
//
// The call runs in a process of its own, the agent's executable started for that call alone with
// `--open-url` and the URL (open_url_if_started_for_it). On its way the shell parses the URL, expands
// the handler's registered command line with it and may load shell extensions into the calling
// process: a fault there would end the agent, a hang would hold one of its threads for good. Wine's
// shell, for one, expands that command line into a buffer of 1,024 characters and, with a URL a few
// dozen characters longer, writes past it (docs/windows.md). The agent waits for the process until
// the deadline, ends it then, and reads the outcome from its exit code.
namespace hostlet::desktop {
namespace {

constexpr std::string_view failure_prefix = "Scoped shell IO error: ";
constexpr std::wstring_view open_url_switch = L"--open-url";

// The longest URL handed to the shell: INTERNET_MAX_URL_LENGTH, 2,083 characters (a scheme of 32,
// "://" and 2,048 for the rest), the bound of Windows' URL functions ("Maximum URL length is 2,083
// characters in Internet Explorer"). How the shell hands a URL to its handler ("Registering an
// Application to a URI Scheme") sets none lower: in place of %1 in the handler's command line,
// which may hold 32,767 characters ("CreateProcessW function"). So the opening process's command
// line, the agent's path and such a URL, always fits as well.
constexpr std::size_t max_url_length = 2083;

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The shell may hand the URL to an extension that it activates through COM, so the calling thread
// joins an apartment for the call, as ShellExecuteEx asks.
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
// The same makes the URL one quoted argument of the opening process's command line.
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

// In the opening process: the shell's call, and the code that its exit gives, 0 on success.
DWORD shell_open(const wchar_t* url) {
    const ComApartment apartment;
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    // Finish before returning (the process ends right after), and never show a dialog (such as
    // "pick an app") to a user who did not ask the agent for anything.
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = url;
    execute.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&execute)) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// An exit code with both top bits set is the status of an exception that ended the process
// (0xC0000005 for an access violation); any other is the shell call's error code.
std::string exit_text(DWORD exit_code) {
    if ((exit_code & 0xC0000000) == 0xC0000000) {
        char status[16];
        std::snprintf(status, sizeof status, "0x%08lX", static_cast<unsigned long>(exit_code));
        return "the shell's process ended with exception " + std::string(status);
    }
    return util::system_error_text(static_cast<int>(exit_code));
}

// Waits for the opening process until the deadline, and ends it then.
std::expected<void, std::string> outcome(HANDLE process, std::chrono::milliseconds deadline) {
    const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(deadline.count()));
    if (waited == WAIT_TIMEOUT) {
        ::TerminateProcess(process, ERROR_TIMEOUT);
        return std::unexpected("the shell did not return within " + std::to_string(deadline.count()) +
                               " ms; its process was ended");
    }
    if (waited != WAIT_OBJECT_0) return std::unexpected(util::system_error_text(static_cast<int>(::GetLastError())));
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process, &exit_code)) {
        return std::unexpected(util::system_error_text(static_cast<int>(::GetLastError())));
    }
    if (exit_code != ERROR_SUCCESS) return std::unexpected(exit_text(exit_code));
    return {};
}

std::expected<void, std::string> start_and_wait(const std::wstring& program, std::wstring command_line,
                                                std::chrono::milliseconds deadline) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started)) {
        return std::unexpected(util::system_error_text(static_cast<int>(::GetLastError())));
    }
    ::CloseHandle(started.hThread);
    const OwnedHandle process(started.hProcess);
    return outcome(process.get(), deadline);
}

}  // namespace

// `opener_program_` names the call ("ShellExecuteExW"); `deadline_` bounds the process that makes it.
std::expected<void, std::string> UrlOpener::launch(const std::string& url) const {
    const std::wstring target = util::widen(for_command_line(url));
    if (target.size() > max_url_length) {
        return std::unexpected(std::string(failure_prefix) + "the URL has " + std::to_string(target.size()) +
                               " characters, more than INTERNET_MAX_URL_LENGTH (" + std::to_string(max_url_length) +
                               ") allows; nothing was started");
    }
    const auto executable = process_life::current_executable();
    if (!executable) return std::unexpected(std::string(failure_prefix) + executable.error());
    const std::wstring program = util::widen(*executable);
    const std::wstring command_line =
        L"\"" + program + L"\" " + std::wstring(open_url_switch) + L" \"" + target + L"\"";
    if (auto opened = start_and_wait(program, command_line, deadline_); !opened) {
        return std::unexpected(std::string(failure_prefix) + opened.error());
    }
    return {};
}

std::optional<int> open_url_if_started_for_it() {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> arguments(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!arguments || count != 3 || arguments.get()[1] != open_url_switch) return std::nullopt;
    const wchar_t* url = arguments.get()[2];
    // Started by hand with anything else, it opens nothing: the agent hands over URLs of the scope only.
    if (!std::wstring_view(url).starts_with(util::widen(OPEN_SCOPE_PREFIX))) return ERROR_INVALID_PARAMETER;
    // The shell loads its extensions into this process: the same precautions as the agent's.
    process_life::prepare_process();
    return static_cast<int>(shell_open(url));
}

}  // namespace hostlet::desktop
