#pragma once

#include <string_view>

namespace hostlet::http {

// Whether `text` is a host with an optional port, as a "Host" field or the authority of an
// absolute-form target carries it: a registered name, an IPv4 address or a bracketed IP
// literal, then ":" and digits or nothing. User information ("name@") is refused, and so
// is an empty host.
bool is_host_and_port(std::string_view text);

}  // namespace hostlet::http
