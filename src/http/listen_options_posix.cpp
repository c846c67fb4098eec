#include "http/listen_options.hpp"

namespace hostlet::http {

void set_listening_options(Acceptor& acceptor, boost::system::error_code& error) {
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
}

// The programs the agent starts inherit no descriptor: the process helper closes them all.
void set_connection_options(Socket&) {}

}  // namespace hostlet::http
