#include <windows.h>

#include <atomic>
#include <thread>

#include "process_life/session_end.hpp"

// A program of the GUI subsystem gets no console signals. Windows asks it to end through
// messages to its top-level windows instead: WM_QUERYENDSESSION and WM_ENDSESSION at log-off and
// shut-down (and from the Restart Manager, which installers use), WM_CLOSE from some installers.
// A hidden top-level window (a message-only one gets none of these) on a thread of its own takes
// them. Once a message's handler returns, Windows may end the process at any moment, so the
// handler asks the agent to stop and then holds until the agent has ended itself, its "OK" line
// written.
namespace hostlet::process_life {
namespace {

constexpr const wchar_t* window_class = L"HostletSessionEnd";

std::function<void()>* stop_request = nullptr;  // set once, before the window exists
std::atomic_flag stop_requested;

[[noreturn]] void stop_and_hold() {
    if (!stop_requested.test_and_set()) (*stop_request)();
    for (;;) ::Sleep(INFINITE);  // the agent's exit ends this thread with the process
}

LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    switch (message) {
        case WM_QUERYENDSESSION: return TRUE;  // the agent never holds the session up
        case WM_ENDSESSION:
            if (w_param == TRUE) stop_and_hold();
            return 0;  // the session goes on: someone cancelled the log-off
        case WM_CLOSE: stop_and_hold();
        default: return ::DefWindowProcW(window, message, w_param, l_param);
    }
}

void run_window() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = on_message;
    description.hInstance = instance;
    description.lpszClassName = window_class;
    if (::RegisterClassExW(&description) == 0) return;
    // Never shown; WS_EX_TOOLWINDOW keeps it off the task bar and the Alt+Tab list all the same.
    const HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                          nullptr, instance, nullptr);
    if (window == nullptr) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace

// Without the window the agent still serves, and ends as the system ends it; nothing to report.
void watch_session_end(std::function<void()> request_stop) {
    if (stop_request != nullptr) return;  // one watcher per process
    stop_request = new std::function<void()>(std::move(request_stop));  // lives as long as the process
    try {
        std::thread(run_window).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace hostlet::process_life
