#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace hostlet::http {

// A single-threaded event loop's executor. A concrete type keeps type erasure (and its
// allocations) off every read and write.
using LoopExecutor = boost::asio::io_context::executor_type;

// A connection's socket and coroutines, bound to the loop that serves it.
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, LoopExecutor>;
template <class T>
using LoopTask = boost::asio::awaitable<T, LoopExecutor>;

// Runs a job that may block for long on a thread made for waiting.
using RunWaiting = std::function<void(std::function<void()> job)>;

}  // namespace hostlet::http
