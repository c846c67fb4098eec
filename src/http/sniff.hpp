#pragma once

#include <optional>
#include <string_view>

namespace hostlet::http {

enum class Transport { plain, tls };

// The transport that a connection's first bytes start: TLS when they begin a TLS record that
// carries a handshake's ClientHello, plain HTTP otherwise; none while too few bytes have come to
// tell. Anything that is not a ClientHello is left to the HTTP parser, which refuses it.
std::optional<Transport> sniff_transport(std::string_view first_bytes);

}  // namespace hostlet::http
