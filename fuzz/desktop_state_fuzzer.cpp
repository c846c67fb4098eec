// Desktop state files as the desktop application, or a broken disk, may leave them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const hostlet::DesktopState defaults = hostlet::DesktopState::defaults("https://app.morvex.com");
    (void)hostlet::DesktopState::parse(std::string_view(reinterpret_cast<const char*>(data), size), defaults);
    return 0;
}
