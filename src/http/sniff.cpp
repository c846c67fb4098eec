#include "http/sniff.hpp"

namespace hostlet::http {
namespace {

// A TLS record's header: its content type (22, a handshake), the protocol version (two bytes) and
// the fragment's length (two bytes); then the handshake message's type (1, a ClientHello).
constexpr unsigned char handshake_record = 0x16;
constexpr unsigned char client_hello = 0x01;
constexpr std::size_t record_header_size = 5;
// The smallest handshake message: its type and its three-byte length.
constexpr std::size_t handshake_header_size = 4;

unsigned byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

}  // namespace

std::optional<Transport> sniff_transport(std::string_view first_bytes) {
    if (first_bytes.empty()) return std::nullopt;
    if (byte_at(first_bytes, 0) != handshake_record) return Transport::plain;
    if (first_bytes.size() < record_header_size + 1) return std::nullopt;
    const unsigned length = (byte_at(first_bytes, 3) << 8) | byte_at(first_bytes, 4);
    if (length < handshake_header_size || byte_at(first_bytes, record_header_size) != client_hello) {
        return Transport::plain;
    }
    return Transport::tls;
}

}  // namespace hostlet::http
