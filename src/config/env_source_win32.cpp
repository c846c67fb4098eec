#include <windows.h>

#include <cwchar>

#include "config/process_environment.hpp"
#include "util/wide_text.hpp"

namespace hostlet::config {

// From the wide environment: the narrow one (environ) holds the values in the ANSI code page,
// where a character beyond it is lost.
std::vector<std::string> process_environment() {
    std::vector<std::string> entries;
    wchar_t* const block = ::GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    // "NAME=value\0NAME=value\0\0"
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        entries.push_back(util::narrow(entry));
    }
    ::FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace hostlet::config
