#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace hostlet::http {

enum class Transport { plain, tls };

// The transport that a connection's first bytes start: TLS when they begin a TLS record that
// carries a handshake (content type 22, protocol version 3.x), plain HTTP otherwise; none while
// too few bytes have come to tell. The handshake itself may come in records of any size; what is
// not a ClientHello is refused by the TLS library, anything else by the HTTP parser.
std::optional<Transport> sniff_transport(std::string_view first_bytes);

// The largest first handshake message a TLS connection may announce: one record's worth, far
// above any browser's ClientHello, post-quantum key shares included. The TLS library would
// otherwise size its buffer for whatever length the message claims, before any of it has come.
inline constexpr std::size_t max_client_hello = 16 * 1024;

// How far the first handshake message of a TLS connection has come in `bytes` (its records from
// the first): not whole yet, whole (the TLS library can take it at once), claiming more than
// `max_client_hello` bytes, or framed in a way the TLS library is left to refuse (a record
// of another type or of another version, or an empty one).
enum class HelloProgress { partial, whole, too_large, malformed };

struct Hello {
    HelloProgress progress = HelloProgress::partial;
    // The message's length as its header claims it, once its header has come.
    std::size_t claimed = 0;
};

Hello client_hello_progress(std::string_view bytes);

}  // namespace hostlet::http
