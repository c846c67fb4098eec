#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

namespace hostlet::runtime {

// Threads made for waiting: jobs that block for long, such as starting a system process
// and waiting for it to end, run here so that no event loop waits with them. A thread is
// made when a job finds none free, up to `max_threads`; beyond that, jobs queue. Threads,
// once made, stay parked for the next job.
class WaitingPool {
public:
    using Ticket = std::uint64_t;
    // Starts a thread that runs `body` and lives on its own; throws when none can be made.
    using ThreadStarter = std::function<void(std::function<void()> body)>;

    explicit WaitingPool(std::size_t max_threads, ThreadStarter start_thread = start_detached_thread);
    WaitingPool(const WaitingPool&) = delete;
    WaitingPool& operator=(const WaitingPool&) = delete;

    // Runs `job` on a pool thread, never on the calling thread (an event loop, say). When
    // the pool has no thread and none can be made, the job is dropped unrun and the reason
    // given; the next job tries to make one again.
    std::expected<Ticket, std::string> submit(std::function<void()> job);

    // Takes back a job that is still queued: true when it was, and it then never runs;
    // false once it has started.
    bool withdraw(Ticket ticket);

    // Threads made so far.
    std::size_t threads() const;

    static void start_detached_thread(std::function<void()> body);

private:
    struct Job {
        Ticket ticket;
        std::function<void()> run;
    };

    void work();

    const std::size_t max_threads_;
    const ThreadStarter start_thread_;
    mutable std::mutex mutex_;
    std::condition_variable job_queued_;
    std::deque<Job> jobs_;
    Ticket next_ticket_ = 1;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

}  // namespace hostlet::runtime
