#include "http/waiting_answer.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace hostlet::http {

bool client_has_gone(Socket& tcp_socket) {
    // An end behind bytes still unread shows only as a hang-up; where the system reports
    // the client's end apart (POLLRDHUP), it is asked for too.
    short ended = POLLHUP | POLLERR;
#ifdef POLLRDHUP
    ended |= POLLRDHUP;
#endif
    pollfd watched{tcp_socket.native_handle(), static_cast<short>(POLLIN | ended), 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    if ((watched.revents & ended) != 0) return true;
    char byte = 0;
    const ssize_t peeked = ::recv(tcp_socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace hostlet::http
