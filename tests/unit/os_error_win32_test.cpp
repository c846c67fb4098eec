// Windows' error texts where the system's own would not say it: a port that is taken reads as it
// does on POSIX, with Windows' code, where Boost's text under Wine was "Unknown error (10048)".

#include <winsock2.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "http/listener.hpp"
#include "util/os_error.hpp"

namespace hostlet {
namespace {

TEST(OsErrorWin32, AnAddressInUseSaysSo) {
    EXPECT_EQ(util::system_error_text(WSAEADDRINUSE), "Address already in use (os error 10048)");
}

TEST(OsErrorWin32, ATakenPortIsNamedAsInUse) {
    boost::asio::io_context context;
    // Without address reuse, as a program that merely listens holds a port.
    boost::asio::ip::tcp::acceptor holder(context, {boost::asio::ip::address_v4::loopback(), 0}, false);

    http::Listener second(context.get_executor());
    const auto bound = second.bind("127.0.0.1", holder.local_endpoint().port());
    ASSERT_FALSE(bound) << "a second socket bound the port";
    EXPECT_EQ(bound.error(), "Address already in use (os error 10048)");
}

}  // namespace
}  // namespace hostlet
