#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace hostlet::shell {

// Threads made for waiting: jobs that block for long, such as starting a system process
// and waiting for it to end, run here so that no event loop waits with them. A thread is
// made when a job finds none free, up to `max_threads`; beyond that, jobs queue. Threads,
// once made, stay parked for the next job.
class WaitingPool {
public:
    using Ticket = std::uint64_t;

    explicit WaitingPool(std::size_t max_threads);
    WaitingPool(const WaitingPool&) = delete;
    WaitingPool& operator=(const WaitingPool&) = delete;

    // Runs `job` on a pool thread. Should no thread exist and none can be made, runs it
    // on the calling thread, so that it runs at all.
    Ticket submit(std::function<void()> job);

    // Takes back a job that is still queued: true when it was, and it then never runs;
    // false once it has started.
    bool withdraw(Ticket ticket);

    // Threads made so far.
    std::size_t threads() const;

private:
    struct Job {
        Ticket ticket;
        std::function<void()> run;
    };

    void work();

    const std::size_t max_threads_;
    mutable std::mutex mutex_;
    std::condition_variable job_queued_;
    std::deque<Job> jobs_;
    Ticket next_ticket_ = 1;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

}  // namespace hostlet::shell
