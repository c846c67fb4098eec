// Query strings as a browser or anyone else may send them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/query.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    for (const std::string_view name : {"user_id", "path"}) {
        if (const auto value = hostlet::server::query::single_field(query, name)) {
            if (!hostlet::util::is_valid_utf8(*value)) __builtin_trap();
        }
    }
    return 0;
}
