#pragma once

#include <system_error>

// What file_win32.cpp shares with the other Win32 halves of util.
namespace hostlet::util {

// The system's error code (a DWORD) as an error, given as its portable condition where callers
// tell it apart (a missing file, say).
std::error_code error_from(unsigned long code);

}  // namespace hostlet::util
