#include "http/connection_deadlines.hpp"

#include <boost/asio/error.hpp>

namespace hostlet::http {

DeadlineSweep::DeadlineSweep(LoopExecutor loop, Expire expire) : timer_(loop), expire_(std::move(expire)) {}

void DeadlineSweep::arm(Clock::time_point at) {
    armed_ = at;
    timer_.expires_at(at);  // a wait already pending ends as cancelled
    timer_.async_wait([this](const boost::system::error_code& error) {
        if (error != boost::asio::error::operation_aborted) sweep();
    });
}

void DeadlineSweep::stop() {
    if (!armed_) return;
    armed_.reset();
    timer_.cancel();
}

void DeadlineSweep::sweep() {
    armed_.reset();
    if (const auto next = expire_(Clock::now())) arm(*next);
}

}  // namespace hostlet::http
