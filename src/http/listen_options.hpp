#pragma once

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/system/error_code.hpp>

#include "http/executor.hpp"

// What the platform asks of the agent's sockets, one file per platform.
namespace hostlet::http {

using Acceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, LoopExecutor>;

// Set on the open acceptor before it binds. POSIX: address reuse, so that a restarted agent binds
// over connections in TIME_WAIT while a port that another process listens on still fails to bind.
// Windows: the port for this socket alone (SO_EXCLUSIVEADDRUSE), never SO_REUSEADDR, which there
// lets another program bind the port over a live socket; and the socket is kept from children.
void set_listening_options(Acceptor& acceptor, boost::system::error_code& error);

// Set on each accepted connection's socket. Windows: kept from children, as the listening socket.
void set_connection_options(Socket& socket);

}  // namespace hostlet::http
