#include "util/rate_limiter.hpp"

#include <algorithm>

namespace hostlet::util {

RateLimiter::RateLimiter(std::uint32_t per_second, Clock clock)
    : per_second_(static_cast<std::uint32_t>(std::min<std::uint64_t>(per_second, count_mask))), clock_(clock) {}

RateLimiter::Admission RateLimiter::admit() noexcept {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
    // One more than the second, so that the zero the window starts with is no second at all.
    const std::uint64_t now = static_cast<std::uint64_t>(seconds) + 1;
    std::uint64_t window = window_.load(std::memory_order_relaxed);
    for (;;) {
        // A thread that read the clock a little earlier counts against the newer second.
        const std::uint64_t second = std::max(now, window >> count_bits);
        const bool same_second = (window >> count_bits) == second;
        const std::uint64_t admitted = same_second ? window & count_mask : 0;
        if (admitted >= per_second_) {
            suppressed_.fetch_add(1, std::memory_order_relaxed);
            return {};
        }
        const std::uint64_t next = (second << count_bits) | (admitted + 1);
        if (window_.compare_exchange_weak(window, next, std::memory_order_relaxed)) break;
    }
    return {.admitted = true, .suppressed_before = suppressed_.exchange(0, std::memory_order_relaxed)};
}

}  // namespace hostlet::util
