#pragma once

// A raw-socket HTTP/1.1 client for the end-to-end tests: it sends bytes as
// given (so malformed and HEAD requests can be sent) and reads responses back
// without normalising anything.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hostlet::e2e {

using namespace std::chrono_literals;

// How long a read may wait for the server before the test gives up on it.
inline constexpr std::chrono::milliseconds kReadTimeout = 10s;

struct Response {
    std::string version;  // "HTTP/1.1"
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent: order and case kept
    std::string body;
    std::string raw;  // the head exactly as sent, then the (de-chunked) body

    // The first value of a header, its name compared ignoring case.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

// Builds a request with a Host header, the Origin header when given, and
// `extra_headers` (complete "Name: value\r\n" lines) before the blank line.
std::string request_text(std::string_view method, std::string_view target, std::optional<std::string_view> origin,
                         std::string_view extra_headers = "");

class TlsSession;

class Connection {
public:
    // Connects to 127.0.0.1:port; throws std::runtime_error when that fails.
    explicit Connection(std::uint16_t port);
    // Connects and completes a TLS handshake that offers `alpn`, sending the handshake's bytes
    // `bytes_per_send` at a time (0: as they come), the ClientHello in records of
    // `hello_record_size` bytes (0: in the one record the session makes); what is sent and read
    // afterwards goes through TLS. Throws when the connection or the handshake fails.
    static Connection tls(std::uint16_t port, std::vector<std::string> alpn = {"http/1.1"},
                          std::size_t bytes_per_send = 0, std::size_t hello_record_size = 0);
    // The TLS session of a connection made by tls(), else none.
    TlsSession* tls_session() const { return tls_.get(); }
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) = delete;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    void send(std::string_view bytes);
    // Sends as much as the server takes; false when it closes or resets the connection
    // first. Throws when the server stops reading for longer than kReadTimeout.
    bool try_send(std::string_view bytes);
    // Tells the server no more bytes will come (half-close).
    void finish_sending();

    // Reads one response; a HEAD request's response has no body whatever its
    // headers say. Throws when the server closes first or stays silent too long.
    Response read_response(bool head_request = false);
    // As above, but answers nothing when the server closes (or resets) before a
    // whole response has arrived.
    std::optional<Response> try_read_response(bool head_request = false);

    // Reads one response; none when the server closes before sending any byte of
    // one. Throws when it closes partway through a response.
    std::optional<Response> read_response_unless_closed(bool head_request = false);

    // Everything received until the server closes the connection, or none when it
    // is still open after `timeout` (what arrived stays buffered for the next read).
    std::optional<std::string> read_until_closed(std::chrono::milliseconds timeout);
    // Whether the server has closed (or reset) the connection, without waiting.
    bool closed_by_server();

    // Waits for the server to close the connection; false when it is still open
    // after `timeout`. Bytes that arrive meanwhile are discarded.
    bool wait_closed(std::chrono::milliseconds timeout);

private:
    enum class Fill { data, closed, timeout };
    Fill fill(std::chrono::steady_clock::time_point deadline);
    // Makes sure `size` bytes are buffered; false when the peer closed first.
    bool buffer_at_least(std::size_t size, std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> take_line(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> read_chunked_body(std::chrono::steady_clock::time_point deadline);

    void send_raw(std::string_view bytes);
    Fill fill_raw(std::string& into, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;
    std::unique_ptr<TlsSession> tls_;
};

// Tries a TCP connection and reports whether it was accepted.
bool can_connect_ipv4(std::uint16_t port);
bool can_connect_ipv6_loopback(std::uint16_t port);

}  // namespace hostlet::e2e
