#include "util/trust.hpp"

#include <cstdio>

namespace hostlet::util {

bool written_by_others(const FileStatus& status) { return (status.permissions & 022) != 0; }
bool read_by_others(const FileStatus& status) { return (status.permissions & 044) != 0; }

std::string mode_text(unsigned permissions) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", permissions & 07777);
    return text;
}

}  // namespace hostlet::util
