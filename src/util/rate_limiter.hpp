#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace hostlet::util {

// Lets through at most `per_second` events in each second of its clock and counts the
// rest. Lock-free: any thread may ask at any time.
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
    // The current second and the events admitted in it, packed into one word so that
    // both change together.
    static constexpr unsigned count_bits = 20;
    static constexpr std::uint64_t count_mask = (std::uint64_t{1} << count_bits) - 1;

    const std::uint32_t per_second_;
    const Clock clock_;
    std::atomic<std::uint64_t> window_{0};
    std::atomic<std::uint64_t> suppressed_{0};
};

}  // namespace hostlet::util
