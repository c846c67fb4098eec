#include <winsock2.h>

#include "http/waiting_answer.hpp"

namespace hostlet::http::detail {

// WSAPoll reports a connection that the client closed or reset as a hang-up, whatever it left unread.
bool end_behind_unread_bytes(Socket& tcp_socket) {
    WSAPOLLFD watched{};
    watched.fd = tcp_socket.native_handle();
    watched.events = POLLRDNORM;
    return ::WSAPoll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace hostlet::http::detail
