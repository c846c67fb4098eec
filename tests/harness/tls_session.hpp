#pragma once

// The client side of TLS for the end-to-end tests, over memory buffers: the test decides how and
// when the bytes travel (whole, one byte at a time, or only part of a handshake). It takes
// whatever certificate the server shows and reports it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hostlet::e2e {

class TlsSession {
public:
    // The protocols offered through ALPN, in order; empty: no ALPN.
    explicit TlsSession(std::vector<std::string> alpn = {"http/1.1"});
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // One step of the handshake: true once it is done, false while it needs bytes from the
    // server. Throws when the handshake fails.
    bool handshake();
    // Bytes to send to the server, taken from the session.
    std::string take_outgoing();
    // Bytes received from the server.
    void give_incoming(std::string_view bytes);

    void write(std::string_view plaintext);
    enum class Read { data, need_more, closed };
    // Appends what plaintext the bytes given so far hold; `closed` once the server has said
    // close_notify.
    Read read(std::string& into);
    // Whether the server ended with close_notify (rather than only closing the socket).
    bool received_close_notify() const;

    // What the handshake settled: the protocol chosen through ALPN ("" when none), and the
    // server's certificate as its SHA-256 fingerprint, "AB:CD:…".
    std::string alpn() const;
    std::string peer_fingerprint() const;
    std::string protocol_version() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The same handshake records, their content cut into records of at most `size` bytes each (as
// TLS allows, down to one byte).
std::string in_records_of(std::string_view records, std::size_t size);

}  // namespace hostlet::e2e
