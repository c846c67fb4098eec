#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "shell/waiting_pool.hpp"

namespace hostlet::shell {

// An event loop's executor: a concrete type keeps type erasure off every read and write.
using LoopExecutor = boost::asio::io_context::executor_type;

// The shared asynchronous runtime: one single-threaded event loop per online processor,
// each on a thread of its own, and a pool of threads for work that waits.
class Runtime {
public:
    // Up to this many jobs wait at once on threads of their own.
    static constexpr std::size_t waiting_threads = 64;

    // Created on first use and never destroyed: its threads run until the process ends.
    static Runtime& shared();

    // One executor per event loop; the first one runs the tasks given to `spawn`.
    const std::vector<LoopExecutor>& loops() const { return executors_; }

    WaitingPool& waiting_pool() { return waiting_pool_; }

    // Where an exception that escapes a handler on a loop is reported; the loop goes on
    // with its other work. Reported nowhere until this is called.
    using FailureReport = void (*)(std::string_view what) noexcept;
    void report_failures_to(FailureReport report) { failure_report_ = report; }

private:
    Runtime();
    void run_loop(boost::asio::io_context& context);

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<LoopExecutor> executors_;
    WaitingPool waiting_pool_{waiting_threads};
    std::atomic<FailureReport> failure_report_{nullptr};
};

// Runs a task on the shared runtime's first event loop; nothing waits for it.
void spawn(boost::asio::awaitable<void> task);

}  // namespace hostlet::shell
