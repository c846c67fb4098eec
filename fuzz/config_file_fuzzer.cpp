// "App.toml" files: each input is written to a scratch directory and loaded from there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/config.hpp"

namespace {

std::filesystem::path scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hostlet-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path directory = scratch_directory();
    std::ofstream(directory / "App.toml", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    (void)hostlet::Config::load(directory, {});
    return 0;
}
