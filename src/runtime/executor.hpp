#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>

// The runtime's threads as the layers above it see them: the executor of an event loop, and the one
// way onto the threads made for waiting, which those layers are handed and never look up.
namespace hostlet::runtime {

// A single-threaded event loop's executor. A concrete type keeps type erasure (and its
// allocations) off every read and write.
using LoopExecutor = boost::asio::io_context::executor_type;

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

}  // namespace hostlet::runtime
