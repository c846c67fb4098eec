#pragma once

#include <windows.h>

#include <system_error>

// What file_win32.cpp shares with the other Win32 halves of util.
namespace hostlet::util {

// The system's error code (a DWORD) as an error, given as its portable condition where callers
// tell it apart (a missing file, say).
std::error_code error_from(unsigned long code);

// The calling thread's last error (GetLastError), as above.
std::error_code last_error();

// Frees what the system allocated with LocalAlloc for the caller, for std::unique_ptr.
struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

}  // namespace hostlet::util
