#pragma once

#include <string>
#include <string_view>

// Text is UTF-8 inside the agent and UTF-16 only where it meets the Windows API. Built on
// Windows only.
namespace hostlet::util {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace hostlet::util
