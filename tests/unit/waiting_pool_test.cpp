#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "runtime/waiting_pool.hpp"

namespace {

using namespace std::chrono_literals;
using hostlet::runtime::WaitingPool;

// Jobs that report when they start and then wait until the test lets them end.
class Gate {
public:
    std::function<void()> job() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            ++ended_;
            changed_.notify_all();
        };
    }

    // Whether `count` jobs have started within a few seconds.
    bool started(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return started_ >= count; });
    }
    int started_now() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool ended(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return ended_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int ended_ = 0;
    bool open_ = false;
};

// A pool's threads outlive the test, so the pool and what its jobs touch are never destroyed.
TEST(WaitingPool, MakesThreadsOnDemandUpToItsBoundThenQueues) {
    static Gate& gate = *new Gate;
    static WaitingPool& pool = *new WaitingPool(2);
    EXPECT_EQ(pool.threads(), 0u);  // none until the first job

    for (int i = 0; i < 3; ++i) pool.submit(gate.job());
    ASSERT_TRUE(gate.started(2));   // two wait at the same time...
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gate.started_now(), 2);  // ...and the third waits for a thread
    EXPECT_EQ(pool.threads(), 2u);

    gate.open();
    EXPECT_TRUE(gate.ended(3));
    EXPECT_EQ(pool.threads(), 2u);
}

TEST(WaitingPool, ParkedThreadsTakeTheNextJobsAndSurviveOnesThatThrow) {
    static WaitingPool& pool = *new WaitingPool(4);
    static std::mutex& mutex = *new std::mutex;
    static std::condition_variable& done = *new std::condition_variable;
    static int finished = 0;
    const auto count = [] {
        std::lock_guard lock(mutex);
        ++finished;
        done.notify_all();
    };
    pool.submit([] { throw std::runtime_error("boom"); });
    for (int round = 0; round < 20; ++round) pool.submit(count);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 5s, [] { return finished == 20; }));
    EXPECT_LE(pool.threads(), 4u);
}

TEST(WaitingPool, AQueuedJobCanBeWithdrawnAndThenNeverRuns) {
    static Gate& gate = *new Gate;
    static WaitingPool& pool = *new WaitingPool(1);
    static std::atomic<int>& withdrawn_runs = *new std::atomic<int>(0);
    const auto running = *pool.submit(gate.job());
    ASSERT_TRUE(gate.started(1));
    const auto queued = *pool.submit([] { ++withdrawn_runs; });
    const auto kept = *pool.submit(gate.job());

    EXPECT_FALSE(pool.withdraw(running));  // it has started
    EXPECT_TRUE(pool.withdraw(queued));
    EXPECT_FALSE(pool.withdraw(queued));  // only once
    gate.open();
    EXPECT_TRUE(gate.ended(2));  // the job queued after it runs in its turn
    EXPECT_FALSE(pool.withdraw(kept));
    EXPECT_EQ(withdrawn_runs.load(), 0);
}

// A job is never run on the calling thread, which is an event loop: when the pool has no
// thread and none can be made, the job is dropped with the reason, and the next job tries to
// make a thread again.
TEST(WaitingPool, WithoutAThreadAJobIsDroppedNotRunHereAndTheNextTriesAgain) {
    static std::atomic<bool>& threads_fail = *new std::atomic<bool>(true);
    static WaitingPool& pool = *new WaitingPool(2, [](std::function<void()> body) {
        if (threads_fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        WaitingPool::start_detached_thread(std::move(body));
    });
    bool ran_here = false;
    const auto dropped = pool.submit([&ran_here] { ran_here = true; });
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), "no thread could be made: Resource temporarily unavailable");
    EXPECT_FALSE(ran_here);
    EXPECT_EQ(pool.threads(), 0u);

    threads_fail = false;
    std::promise<std::thread::id> ran;
    EXPECT_TRUE(pool.submit([&ran] { ran.set_value(std::this_thread::get_id()); }));
    auto ran_on = ran.get_future();
    ASSERT_EQ(ran_on.wait_for(5s), std::future_status::ready);
    EXPECT_NE(ran_on.get(), std::this_thread::get_id());
    EXPECT_EQ(pool.threads(), 1u);
}

}  // namespace
