#include "util/os_error.hpp"

namespace hostlet::util {

std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string error_text(std::error_code error) {
    if (error.category() == std::system_category()) return system_error_text(error.value());
    if (error.category() == std::generic_category()) return os_error_text(error.value());
    return error.message();
}

}  // namespace hostlet::util
