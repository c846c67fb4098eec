#include "util/rate_limiter.hpp"

#include <algorithm>
#include <utility>

namespace hostlet::util {

RateLimiter::RateLimiter(std::uint32_t per_second, Clock clock)
    : clock_(clock), taken_(per_second, std::chrono::steady_clock::time_point::min()) {}

bool RateLimiter::free(std::size_t count, std::chrono::steady_clock::time_point now) const {
    if (count > taken_.size()) return false;
    // Places are taken in time order, so the newest of the `count` oldest decides.
    const auto newest_of_oldest = taken_[(oldest_ + count - 1) % taken_.size()];
    return newest_of_oldest <= now - std::chrono::seconds(1);
}

RateLimiter::Admission RateLimiter::admit() noexcept {
    const auto now = clock_();
    const std::lock_guard lock(mutex_);
    // With a limit of one a report cannot have a place of its own; it then goes with its event.
    const std::size_t places = suppressed_ > 0 ? std::min<std::size_t>(2, taken_.size()) : 1;
    if (!free(places, now)) {
        ++suppressed_;
        return {};
    }
    for (std::size_t i = 0; i < places; ++i) {
        taken_[oldest_] = now;
        oldest_ = (oldest_ + 1) % taken_.size();
    }
    return {.admitted = true, .suppressed_before = std::exchange(suppressed_, 0)};
}

}  // namespace hostlet::util
