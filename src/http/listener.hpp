#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/basic_socket_acceptor.hpp>

#include "http/executor.hpp"

namespace hostlet::http {

// The listening socket. It accepts each connection straight onto the loop that is to
// serve it, and hands it over.
class Listener {
public:
    // Where the next connection goes: its loop, and what serves it once accepted.
    struct Destination {
        LoopExecutor loop;
        std::function<void(Socket)> serve;
    };

    explicit Listener(LoopExecutor loop);

    // "<reason>" when the address is invalid or the port cannot be bound.
    std::expected<void, std::string> bind(const std::string& address, std::uint16_t port);
    std::uint16_t port() const;

    // Accepts until closed; `next` names each connection's destination in turn.
    LoopTask<void> accept(std::function<Destination()> next);
    void close();

private:
    boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, LoopExecutor> acceptor_;
};

}  // namespace hostlet::http
