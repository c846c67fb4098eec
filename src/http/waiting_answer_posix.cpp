#include <poll.h>

#include "http/waiting_answer.hpp"

namespace hostlet::http::detail {

// The end shows as a hang-up; where the system reports the client's end of sending apart
// (POLLRDHUP), that is asked for too.
bool end_behind_unread_bytes(Socket& tcp_socket) {
    short ended = POLLHUP | POLLERR;
#ifdef POLLRDHUP
    ended |= POLLRDHUP;
#endif
    pollfd watched{tcp_socket.native_handle(), ended, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & ended) != 0;
}

}  // namespace hostlet::http::detail
