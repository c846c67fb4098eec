#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/executor.hpp"
#include "runtime/waiting_pool.hpp"

namespace hostlet::runtime {

// The shared asynchronous runtime: one single-threaded event loop per online processor,
// each on a thread of its own, and pools of threads for work that waits, one per lane. Only the
// program's top (the application, a test, a fuzz target) asks for it; the layers below are handed
// its loops and `run_waiting`.
class Runtime {
public:
    // Created on first use and never destroyed: its threads run until the process ends.
    static Runtime& shared();

    // One executor per event loop; the first one runs the tasks given to `spawn`.
    const std::vector<LoopExecutor>& loops() const { return executors_; }

    // The waiting pool of a lane: one kind of job, with threads and a queue of its own so
    // that it never waits behind jobs of another kind. Made on first use, with up to
    // `max_threads` threads; a lane keeps the bound it was made with.
    WaitingPool& waiting_lane(std::string_view name, std::size_t max_threads);

    // The way onto this runtime's waiting lanes that the layers above are handed: a job goes to
    // its lane's pool, and can be withdrawn while it waits there.
    RunWaiting run_waiting();

    // Runs a task on the first event loop; nothing waits for it.
    void spawn(boost::asio::awaitable<void> task);

    // Where an exception that escapes a handler on a loop is reported; the loop goes on
    // with its other work. Reported nowhere until this is called.
    using FailureReport = void (*)(std::string_view what) noexcept;
    void report_failures_to(FailureReport report) { failure_report_ = report; }

private:
    Runtime();
    void run_loop(boost::asio::io_context& context);

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<LoopExecutor> executors_;
    std::mutex lanes_mutex_;
    std::map<std::string, std::unique_ptr<WaitingPool>, std::less<>> lanes_;
    std::atomic<FailureReport> failure_report_{nullptr};
};

}  // namespace hostlet::runtime
