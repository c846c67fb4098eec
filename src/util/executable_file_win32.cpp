#include <windows.h>

#include <string_view>

#include "util/executable_file.hpp"
#include "util/text.hpp"
#include "util/wide_text.hpp"

namespace hostlet::util {

bool is_executable_file(const std::string& path) {
    const std::string_view extension = std::string_view(path).substr(path.size() < 4 ? 0 : path.size() - 4);
    bool runnable = false;
    for (const std::string_view known : {".exe", ".com", ".bat", ".cmd"}) {
        runnable = runnable || equals_ignoring_ascii_case(extension, known);
    }
    const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    return runnable && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace hostlet::util
