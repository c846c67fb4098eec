#include "runtime/runtime.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>

namespace hostlet::runtime {

Runtime::Runtime() {
    // Zero when the system does not tell.
    const unsigned online = std::max(std::thread::hardware_concurrency(), 1U);
    for (unsigned i = 0; i < online; ++i) {
        // A hint of one thread: the loop's own thread is the only one that runs its handlers.
        auto& context = *contexts_.emplace_back(std::make_unique<boost::asio::io_context>(1));
        executors_.push_back(context.get_executor());
        std::thread([this, &context] { run_loop(context); }).detach();
    }
}

void Runtime::run_loop(boost::asio::io_context& context) {
    // Kept running while it has nothing to do, until the process ends.
    const auto work = boost::asio::make_work_guard(context);
    // A handler that throws (out of memory, say) must end neither the thread, which would end
    // the process, nor the loop's other work: the handler is gone, and the loop runs on.
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& error) {
            if (const auto report = failure_report_.load()) report(error.what());
        } catch (...) {
            if (const auto report = failure_report_.load()) report("an exception of unknown type");
        }
    }
}

Runtime& Runtime::shared() {
    static Runtime* const runtime = new Runtime;
    return *runtime;
}

WaitingPool& Runtime::waiting_lane(std::string_view name, std::size_t max_threads) {
    std::lock_guard lock(lanes_mutex_);
    auto lane = lanes_.find(name);
    if (lane == lanes_.end()) lane = lanes_.emplace(std::string(name), std::make_unique<WaitingPool>(max_threads)).first;
    return *lane->second;
}

RunWaiting Runtime::run_waiting() {
    return [this](const Lane& lane, std::function<void()> job) -> std::expected<Withdraw, std::string> {
        WaitingPool& pool = waiting_lane(lane.name, lane.max_threads);
        const auto ticket = pool.submit(std::move(job));
        if (!ticket) return std::unexpected(ticket.error());
        return [&pool, ticket = *ticket] { return pool.withdraw(ticket); };
    };
}

void Runtime::spawn(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(executors_.front(), std::move(task), boost::asio::detached);
}

}  // namespace hostlet::runtime
