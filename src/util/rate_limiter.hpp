#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hostlet::util {

// Lets through at most `per_second` events in any one-second span of its clock (sliding, not
// per calendar second) and counts the rest. An admitted event that is to report the ones
// turned away before it takes two places, one for the report and one for itself, so that
// reports count against the limit too. Any thread may ask at any time.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock::time_point (*)();

    struct Admission {
        bool admitted = false;
        // When admitted: how many events were turned away since the last admitted one.
        std::uint64_t suppressed_before = 0;
    };

    explicit RateLimiter(std::uint32_t per_second, Clock clock = &std::chrono::steady_clock::now);

    Admission admit() noexcept;

private:
    // Whether the `count` oldest places were taken a second or more before `now`.
    bool free(std::size_t count, std::chrono::steady_clock::time_point now) const;

    const Clock clock_;
    std::mutex mutex_;
    // When each of the last `per_second` places was taken, oldest at `oldest_`.
    std::vector<std::chrono::steady_clock::time_point> taken_;
    std::size_t oldest_ = 0;
    std::uint64_t suppressed_ = 0;
};

}  // namespace hostlet::util
