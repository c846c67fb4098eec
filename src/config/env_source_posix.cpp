#include "config/process_environment.hpp"

extern char** environ;

namespace hostlet::config {

std::vector<std::string> process_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace hostlet::config
