#include "util/os_error.hpp"

#include <system_error>

namespace hostlet::util {
namespace {

std::string described(const std::error_category& category, int code) {
    return category.message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string os_error_text(int error_number) { return described(std::generic_category(), error_number); }

std::string system_error_text(int error_code) { return described(std::system_category(), error_code); }

}  // namespace hostlet::util
