// Values of HOSTLET_ variables, and whole environment entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/env_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (hostlet::config::env_source::read_literal(text) == nullptr) __builtin_trap();
    (void)hostlet::Config::load(std::nullopt, {"HOSTLET_SERVER_PORT=" + text, "HOSTLET_" + text});
    return 0;
}
