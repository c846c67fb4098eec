// The listening socket's options on Windows, read back from the socket itself. Under Wine a second
// bind of a listening port fails whatever the options (Wine keeps Linux's rule), so only these
// read-backs show there that the port is held exclusively; on Windows the second test shows it too.

#include <winsock2.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "http/listen_options.hpp"

namespace hostlet::http {
namespace {

using tcp = boost::asio::ip::tcp;

int socket_option(SOCKET socket, int name) {
    int value = -1;
    int length = sizeof value;
    EXPECT_EQ(::getsockopt(socket, SOL_SOCKET, name, reinterpret_cast<char*>(&value), &length), 0) << name;
    return value;
}

bool inheritable(SOCKET socket) {
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags));
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(ListenOptions, TheListeningSocketHoldsItsPortAloneAndIsKeptFromChildren) {
    boost::asio::io_context context;
    Acceptor acceptor(context.get_executor());
    boost::system::error_code error;
    acceptor.open(tcp::v4(), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(inheritable(acceptor.native_handle())) << "Asio's sockets are inheritable: the test proves nothing";

    set_listening_options(acceptor, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(socket_option(acceptor.native_handle(), SO_EXCLUSIVEADDRUSE), 1);
    EXPECT_EQ(socket_option(acceptor.native_handle(), SO_REUSEADDR), 0);
    EXPECT_FALSE(inheritable(acceptor.native_handle()));
}

// What SO_REUSEADDR would allow on Windows: another socket that asks for reuse binding the port
// while the agent listens on it. Under Wine this fails even without the exclusive option.
TEST(ListenOptions, AnotherSocketAskingForReuseCannotBindTheListeningPort) {
    boost::asio::io_context context;
    Acceptor acceptor(context.get_executor());
    boost::system::error_code error;
    acceptor.open(tcp::v4(), error);
    set_listening_options(acceptor, error);
    acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0), error);
    acceptor.listen(16, error);
    ASSERT_FALSE(error) << error.message();

    tcp::acceptor intruder(context);
    intruder.open(tcp::v4(), error);
    intruder.set_option(boost::asio::socket_base::reuse_address(true), error);
    ASSERT_FALSE(error) << error.message();
    intruder.bind(acceptor.local_endpoint(), error);
    EXPECT_TRUE(error) << "a second socket bound the agent's port";
}

TEST(ListenOptions, AcceptedConnectionsAreKeptFromChildren) {
    boost::asio::io_context context;
    Acceptor acceptor(context.get_executor(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket client(context);
    client.connect(acceptor.local_endpoint());
    Socket accepted = acceptor.accept(context.get_executor());
    ASSERT_TRUE(inheritable(accepted.native_handle())) << "Asio's sockets are inheritable: the test proves nothing";
    set_connection_options(accepted);
    EXPECT_FALSE(inheritable(accepted.native_handle()));
}

}  // namespace
}  // namespace hostlet::http
