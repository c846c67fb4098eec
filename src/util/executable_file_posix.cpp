#include <sys/stat.h>

#include "util/executable_file.hpp"

namespace hostlet::util {

bool is_executable_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

}  // namespace hostlet::util
