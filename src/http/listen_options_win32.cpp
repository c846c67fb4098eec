#include "http/listen_options.hpp"

#include <boost/asio/detail/socket_option.hpp>

namespace hostlet::http {
namespace {

using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;

// Asio makes its sockets inheritable (WSASocketW without WSA_FLAG_NO_HANDLE_INHERIT). A program
// started through the shell should inherit nothing anyway; should it inherit a socket, it would
// hold the port, or a client's connection, open after the agent has ended.
void keep_from_children(SOCKET socket, boost::system::error_code& error) {
    if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
        error.assign(static_cast<int>(::GetLastError()), boost::system::system_category());
    }
}

}  // namespace

void set_listening_options(Acceptor& acceptor, boost::system::error_code& error) {
    acceptor.set_option(exclusive_address_use(true), error);
    if (!error) keep_from_children(acceptor.native_handle(), error);
}

void set_connection_options(Socket& socket) {
    boost::system::error_code ignored;  // a connection is served all the same
    keep_from_children(socket.native_handle(), ignored);
}

}  // namespace hostlet::http
