#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hostlet::http {

// A single-threaded event loop's executor. A concrete type keeps type erasure (and its
// allocations) off every read and write.
using LoopExecutor = boost::asio::io_context::executor_type;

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

// One kind of job that may block for long: it runs on threads made for waiting, up to
// `max_threads` of its own, and queues behind jobs of its own kind only.
struct Lane {
    std::string name;
    std::size_t max_threads;
};

// Takes back a job handed to the waiting threads while it has not started: true when it
// was taken back, and it then never runs.
using Withdraw = std::function<bool()>;

// Hands a job that may block for long to a thread made for waiting, in its lane; or why it
// could not (no thread could be made), and the job then never runs.
using RunWaiting = std::function<std::expected<Withdraw, std::string>(const Lane& lane, std::function<void()> job)>;

}  // namespace hostlet::http
