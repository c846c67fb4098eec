#include "http/sniff.hpp"

#include <algorithm>

namespace hostlet::http {
namespace {

// A TLS record's header: its content type (22, a handshake), the protocol version (two bytes, 3.x)
// and the fragment's length (two bytes).
constexpr unsigned char handshake_record = 0x16;
constexpr unsigned char major_version = 0x03;
constexpr std::size_t record_header_size = 5;
// A handshake message's header: its type and its three-byte length.
constexpr std::size_t handshake_header_size = 4;

unsigned byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

}  // namespace

std::optional<Transport> sniff_transport(std::string_view first_bytes) {
    if (first_bytes.empty()) return std::nullopt;
    if (byte_at(first_bytes, 0) != handshake_record) return Transport::plain;
    if (first_bytes.size() < 2) return std::nullopt;
    return byte_at(first_bytes, 1) == major_version ? Transport::tls : Transport::plain;
}

Hello client_hello_progress(std::string_view bytes) {
    // The message's bytes, gathered from the records that carry it, as far as they have come.
    std::size_t message_bytes = 0;
    Hello hello;
    unsigned char header[handshake_header_size] = {};
    for (std::size_t at = 0; at + record_header_size <= bytes.size();) {
        const std::size_t length = (byte_at(bytes, at + 3) << 8) | byte_at(bytes, at + 4);
        if (byte_at(bytes, at) != handshake_record || byte_at(bytes, at + 1) != major_version || length == 0) {
            return {HelloProgress::malformed, hello.claimed};
        }
        at += record_header_size;
        const std::size_t present = std::min(length, bytes.size() - at);
        for (std::size_t i = 0; i < present && message_bytes + i < handshake_header_size; ++i) {
            header[message_bytes + i] = static_cast<unsigned char>(bytes[at + i]);
        }
        message_bytes += present;
        at += present;
        if (message_bytes >= handshake_header_size) {
            hello.claimed = (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3];
            if (hello.claimed > max_client_hello) return {HelloProgress::too_large, hello.claimed};
            if (message_bytes >= handshake_header_size + hello.claimed) return {HelloProgress::whole, hello.claimed};
        }
    }
    return hello;
}

}  // namespace hostlet::http
