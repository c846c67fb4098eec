#include "shell/waiting_pool.hpp"

#include <system_error>
#include <thread>

namespace hostlet::shell {

WaitingPool::WaitingPool(std::size_t max_threads) : max_threads_(max_threads) {}

void WaitingPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // Parked threads that have not taken a job yet count as free.
    if (jobs_.size() <= idle_ || threads_ >= max_threads_) {
        job_queued_.notify_one();
        return;
    }
    try {
        // Detached: the pool lives as long as the process.
        std::thread([this] { work(); }).detach();
        ++threads_;
        return;
    } catch (const std::system_error&) {
        if (threads_ > 0) return;  // a busy thread takes the job once it is free
    }
    std::function<void()> own = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    own();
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
        std::function<void()> job = std::move(jobs_.front());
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

}  // namespace hostlet::shell
