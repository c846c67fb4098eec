#include "http/waiting_answer.hpp"

#include <boost/asio/error.hpp>

namespace hostlet::http {

bool client_has_gone(Socket& tcp_socket) {
    // The socket does not block (connections set it so): an empty receive queue answers at once.
    char byte = 0;
    boost::system::error_code error;
    tcp_socket.receive(boost::asio::buffer(&byte, 1), Socket::message_peek, error);
    if (!error) return detail::end_behind_unread_bytes(tcp_socket);
    return error != boost::asio::error::would_block && error != boost::asio::error::try_again &&
           error != boost::asio::error::interrupted;
}

}  // namespace hostlet::http
