#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/basic_waitable_timer.hpp>

#include "http/executor.hpp"

namespace hostlet::http {

using Clock = std::chrono::steady_clock;

// The time by which a connection's current read or write must be done. Setting it costs a
// clock read; no timer is armed for it.
class Deadline {
public:
    Clock::time_point at() const { return at_; }
    bool passed(Clock::time_point now) const { return at_ <= now; }
    void clear() { at_ = Clock::time_point::max(); }
    void set(Clock::time_point at) { at_ = at; }

private:
    Clock::time_point at_ = Clock::time_point::max();
};

// The deadlines of one worker's connections, enforced by one timer. The timer is armed for
// the earliest deadline it knows of; when it fires, `expire` closes every connection whose
// deadline has passed and names the earliest one left, for which the timer is armed again.
// Deadlines that move later, as they do on every read and write, change nothing until the
// timer fires. A worker without connections stops the timer, so an idle worker never wakes.
class DeadlineSweep {
public:
    // Closes the connections whose deadline has passed by `now`; returns the earliest
    // deadline left, or none.
    using Expire = std::function<std::optional<Clock::time_point>(Clock::time_point now)>;

    DeadlineSweep(LoopExecutor loop, Expire expire);

    // A connection's deadline was set: sweep no later than `deadline`.
    void watch(Clock::time_point deadline) {
        if (!armed_ || deadline < *armed_) arm(deadline);
    }

    // No connection is left to watch.
    void stop();

private:
    void arm(Clock::time_point at);
    void sweep();

    LoopTimer timer_;
    Expire expire_;
    std::optional<Clock::time_point> armed_;
};

}  // namespace hostlet::http
