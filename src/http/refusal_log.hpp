#pragma once

#include <string_view>

namespace hostlet::http {

// Records a request refused as malformed: "Bad incoming request: <reason>". Any client can
// send such requests without being admitted, so at most about ten such records a second
// are written, process-wide; the next one written after a pause says how many were left out.
void log_bad_request(std::string_view reason) noexcept;

}  // namespace hostlet::http
