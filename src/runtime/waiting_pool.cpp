#include "runtime/waiting_pool.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace hostlet::runtime {

WaitingPool::WaitingPool(std::size_t max_threads, ThreadStarter start_thread)
    : max_threads_(max_threads), start_thread_(std::move(start_thread)) {}

void WaitingPool::start_detached_thread(std::function<void()> body) {
    // Detached: the pool lives as long as the process.
    std::thread(std::move(body)).detach();
}

std::expected<WaitingPool::Ticket, std::string> WaitingPool::submit(std::function<void()> job) {
    std::function<void()> dropped;  // goes after the lock is released
    std::unique_lock lock(mutex_);
    const Ticket ticket = next_ticket_++;
    jobs_.push_back({ticket, std::move(job)});
    // Parked threads that have not taken a job yet count as free.
    if (jobs_.size() <= idle_ || threads_ >= max_threads_) {
        job_queued_.notify_one();
        return ticket;
    }
    try {
        start_thread_([this] { work(); });
        ++threads_;
        return ticket;
    } catch (const std::exception& failure) {
        if (threads_ > 0) return ticket;  // a busy thread takes the job once it is free
        dropped = std::move(jobs_.back().run);
        jobs_.pop_back();
        return std::unexpected(std::string("no thread could be made: ") + failure.what());
    }
}

bool WaitingPool::withdraw(Ticket ticket) {
    std::function<void()> withdrawn;  // whatever the job holds goes after the lock is released
    std::lock_guard lock(mutex_);
    const auto queued = std::ranges::find(jobs_, ticket, &Job::ticket);
    if (queued == jobs_.end()) return false;
    withdrawn = std::move(queued->run);
    jobs_.erase(queued);
    return true;
}

std::size_t WaitingPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void WaitingPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        job_queued_.wait(lock, [this] { return !jobs_.empty(); });
        --idle_;
        std::function<void()> job = std::move(jobs_.front().run);
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job that throws ends there; the thread serves the next one.
        }
        job = nullptr;  // whatever the job holds goes before the thread parks
        lock.lock();
    }
}

}  // namespace hostlet::runtime
