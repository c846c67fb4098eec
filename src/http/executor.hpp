#pragma once

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/executor.hpp"

namespace hostlet::http {

// The loops and the waiting threads are the runtime's; the server is handed them.
using runtime::Lane;
using runtime::LoopExecutor;
using runtime::RunWaiting;
using runtime::Withdraw;

// A connection's socket and coroutines, bound to the loop that serves it.
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, LoopExecutor>;
template <class T>
using LoopTask = boost::asio::awaitable<T, LoopExecutor>;
// A timer on a loop.
using LoopTimer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                    boost::asio::wait_traits<std::chrono::steady_clock>, LoopExecutor>;

// The completion token of an operation awaited on a loop: its error comes back as a value,
// never as an exception.
inline constexpr auto on_loop = boost::asio::as_tuple(boost::asio::use_awaitable_t<LoopExecutor>{});

}  // namespace hostlet::http
