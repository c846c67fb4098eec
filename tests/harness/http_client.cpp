#include "http_client.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tls_session.hpp"

namespace hostlet::e2e {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_in loopback_v4(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Where send() has no MSG_NOSIGNAL (macOS), the socket itself is told not to raise SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

// Returns a connected socket, or -1 with errno set.
int connect_to(const sockaddr* address, socklen_t length) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // agents started meanwhile must not inherit it
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    if (::connect(fd, address, length) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool parse_status_line(std::string_view line, Response& response) {
    const auto first_space = line.find(' ');
    if (first_space == std::string_view::npos) return false;
    response.version = std::string(line.substr(0, first_space));
    const auto code = line.substr(first_space + 1, 3);
    if (code.size() != 3 || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; })) return false;
    response.status = std::stoi(std::string(code));
    if (line.size() > first_space + 4) response.reason = std::string(line.substr(first_space + 5));
    return response.version.starts_with("HTTP/");
}

bool has_no_body(const Response& response, bool head_request) {
    return head_request || response.status / 100 == 1 || response.status == 204 || response.status == 304;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

std::size_t Response::header_count(std::string_view name) const {
    return std::ranges::count_if(headers, [&](const auto& entry) { return iequals(entry.first, name); });
}

std::string request_text(std::string_view method, std::string_view target, std::optional<std::string_view> origin,
                         std::string_view extra_headers) {
    std::string text;
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    if (origin) text.append("Origin: ").append(*origin).append("\r\n");
    text.append(extra_headers).append("\r\n");
    return text;
}

Connection::Connection(std::uint16_t port) {
    const auto address = loopback_v4(port);
    fd_ = connect_to(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (fd_ < 0) fail(os_error(("connect to 127.0.0.1:" + std::to_string(port)).c_str()));
}

Connection Connection::tls(std::uint16_t port, std::vector<std::string> alpn, std::size_t bytes_per_send,
                           std::size_t hello_record_size) {
    Connection connection(port);
    auto session = std::make_unique<TlsSession>(std::move(alpn));
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    for (bool first = true; !session->handshake(); first = false) {
        std::string hello = session->take_outgoing();
        if (first && hello_record_size > 0) hello = in_records_of(hello, hello_record_size);
        const std::size_t step = bytes_per_send == 0 ? hello.size() : bytes_per_send;
        for (std::size_t at = 0; at < hello.size(); at += step) connection.send_raw(std::string_view(hello).substr(at, step));
        std::string received;
        if (connection.fill_raw(received, deadline) != Fill::data) fail("the server ended the TLS handshake");
        session->give_incoming(received);
    }
    connection.send_raw(session->take_outgoing());
    connection.tls_ = std::move(session);
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), tls_(std::move(other.tls_)) {}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

void Connection::send(std::string_view bytes) {
    if (!tls_) return send_raw(bytes);
    tls_->write(bytes);
    send_raw(tls_->take_outgoing());
}

void Connection::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(fd_, bytes.data(), bytes.size(), kNoSignal);
        if (sent < 0) {
            if (errno == EINTR) continue;
            fail(os_error("send"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool Connection::try_send(std::string_view bytes) {
    if (tls_) {
        send(bytes);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    while (!bytes.empty()) {
        const auto sent = ::send(fd_, bytes.data(), bytes.size(), kNoSignal | MSG_DONTWAIT);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;  // EPIPE, ECONNRESET: the server is gone
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) fail("timed out sending: the server stopped reading");
        pollfd entry{fd_, POLLOUT, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) fail(os_error("poll"));
    }
    return true;
}

void Connection::finish_sending() { ::shutdown(fd_, SHUT_WR); }

Connection::Fill Connection::fill(std::chrono::steady_clock::time_point deadline) {
    if (!tls_) return fill_raw(buffer_, deadline);
    for (;;) {
        switch (tls_->read(buffer_)) {
        case TlsSession::Read::data: return Fill::data;
        case TlsSession::Read::closed: return Fill::closed;
        case TlsSession::Read::need_more: break;
        }
        std::string received;
        if (const Fill raw = fill_raw(received, deadline); raw != Fill::data) return raw;
        tls_->give_incoming(received);
        // What the server's records asked of the client (a key update's answer, say).
        send_raw(tls_->take_outgoing());
    }
}

Connection::Fill Connection::fill_raw(std::string& into, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Fill::timeout;
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) fail(os_error("poll"));
        if (ready == 0) return Fill::timeout;
        char chunk[4096];
        const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Fill::closed;  // orderly close or reset
        into.append(chunk, static_cast<std::size_t>(got));
        return Fill::data;
    }
}

bool Connection::buffer_at_least(std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (buffer_.size() < size) {
        const auto result = fill(deadline);
        if (result == Fill::timeout) fail("timed out waiting for the server");
        if (result == Fill::closed) return false;
    }
    return true;
}

std::optional<std::string> Connection::take_line(std::chrono::steady_clock::time_point deadline) {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos)
        if (!buffer_at_least(buffer_.size() + 1, deadline)) return std::nullopt;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return line;
}

std::optional<std::string> Connection::read_chunked_body(std::chrono::steady_clock::time_point deadline) {
    std::string body;
    for (;;) {
        const auto size_line = take_line(deadline);
        if (!size_line) return std::nullopt;
        const auto size = std::stoul(*size_line, nullptr, 16);
        if (size == 0) break;
        if (!buffer_at_least(size + 2, deadline)) return std::nullopt;
        body.append(buffer_, 0, size);
        buffer_.erase(0, size + 2);
    }
    for (;;) {  // trailers end with an empty line
        const auto trailer = take_line(deadline);
        if (!trailer) return std::nullopt;
        if (trailer->empty()) return body;
    }
}

std::optional<Response> Connection::try_read_response(bool head_request) {
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!buffer_at_least(buffer_.size() + 1, deadline)) return std::nullopt;

    Response response;
    const std::string head = buffer_.substr(0, head_end + 4);
    buffer_.erase(0, head_end + 4);
    std::string_view lines(head.data(), head_end);
    const auto status_end = lines.find("\r\n");
    if (!parse_status_line(lines.substr(0, status_end), response)) fail("malformed status line in: " + head);
    lines.remove_prefix(status_end == std::string_view::npos ? lines.size() : status_end + 2);
    while (!lines.empty()) {
        const auto line_end = std::min(lines.find("\r\n"), lines.size());
        const auto line = lines.substr(0, line_end);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) fail("malformed header line in: " + head);
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
        lines.remove_prefix(std::min(line_end + 2, lines.size()));
    }

    if (has_no_body(response, head_request)) {
        // nothing follows the head
    } else if (const auto encoding = response.header("Transfer-Encoding"); encoding && iequals(*encoding, "chunked")) {
        auto body = read_chunked_body(deadline);
        if (!body) return std::nullopt;
        response.body = std::move(*body);
    } else if (const auto length = response.header("Content-Length")) {
        const auto size = std::stoul(*length);
        if (!buffer_at_least(size, deadline)) return std::nullopt;
        response.body = buffer_.substr(0, size);
        buffer_.erase(0, size);
    } else {
        while (fill(deadline) == Fill::data) {
        }
        response.body = std::exchange(buffer_, {});
    }
    response.raw = head + response.body;
    return response;
}

Response Connection::read_response(bool head_request) {
    auto response = try_read_response(head_request);
    if (!response) fail("the server closed the connection without a complete response");
    return std::move(*response);
}

std::optional<Response> Connection::read_response_unless_closed(bool head_request) {
    if (buffer_.empty()) {
        switch (fill(std::chrono::steady_clock::now() + kReadTimeout)) {
            case Fill::closed: return std::nullopt;
            case Fill::timeout: fail("timed out waiting for the server");
            case Fill::data: break;
        }
    }
    auto response = try_read_response(head_request);
    if (!response) fail("the server closed the connection partway through a response");
    return response;
}

std::optional<std::string> Connection::read_until_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        switch (fill(deadline)) {
            case Fill::closed: return std::exchange(buffer_, {});
            case Fill::timeout: return std::nullopt;
            case Fill::data: break;
        }
    }
}

bool Connection::closed_by_server() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    char byte;
    const auto got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool Connection::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        switch (fill(deadline)) {
            case Fill::closed: return true;
            case Fill::timeout: return false;
            case Fill::data: buffer_.clear(); break;
        }
    }
}

bool can_connect_ipv4(std::uint16_t port) {
    const auto address = loopback_v4(port);
    const int fd = connect_to(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool can_connect_ipv6_loopback(std::uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    const int fd = connect_to(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace hostlet::e2e
