#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "util/rate_limiter.hpp"

namespace {

using hostlet::util::RateLimiter;
using std::chrono::steady_clock;

// The limiter's clock in these tests: a second that the test moves on by hand.
std::atomic<int> fake_second{100};
steady_clock::time_point fake_now() {
    return steady_clock::time_point(std::chrono::seconds(fake_second.load()) + std::chrono::milliseconds(500));
}

TEST(RateLimiter, AdmitsTheFirstOnesOfASecondAndReportsTheRestWithTheNextAdmitted) {
    fake_second = 100;
    RateLimiter limiter(10, &fake_now);
    for (int i = 0; i < 10; ++i) {
        const auto admission = limiter.admit();
        EXPECT_TRUE(admission.admitted) << i;
        EXPECT_EQ(admission.suppressed_before, 0u) << i;
    }
    for (int i = 0; i < 25; ++i) EXPECT_FALSE(limiter.admit().admitted) << i;

    fake_second = 101;
    const auto resumed = limiter.admit();
    EXPECT_TRUE(resumed.admitted);
    EXPECT_EQ(resumed.suppressed_before, 25u);
    EXPECT_EQ(limiter.admit().suppressed_before, 0u);  // reported once

    // A quiet stretch does not save up admissions.
    fake_second = 200;
    int admitted = 0;
    for (int i = 0; i < 30; ++i) admitted += limiter.admit().admitted ? 1 : 0;
    EXPECT_EQ(admitted, 10);
}

TEST(RateLimiter, ThreadsTogetherGetNoMoreThanTheLimit) {
    fake_second = 300;
    RateLimiter limiter(10, &fake_now);
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) admitted += limiter.admit().admitted ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(admitted, 10);

    fake_second = 301;
    EXPECT_EQ(limiter.admit().suppressed_before, std::uint64_t{kThreads * kEach - 10});
}

// A flood that straddles second boundaries: the lines it leads to, each admitted event and
// each report of suppressed ones, never number more than the limit in any span of one second.
std::atomic<std::int64_t> fake_milliseconds{0};
steady_clock::time_point fake_now_ms() {
    return steady_clock::time_point(std::chrono::milliseconds(fake_milliseconds.load()));
}

TEST(RateLimiter, NoSpanOfOneSecondHoldsMoreLinesThanTheLimit) {
    fake_milliseconds = 900;
    RateLimiter limiter(10, &fake_now_ms);
    std::vector<std::int64_t> lines;  // when each line would be written, in ms
    for (; fake_milliseconds < 6000; fake_milliseconds += 7) {
        const auto admission = limiter.admit();
        if (!admission.admitted) continue;
        if (admission.suppressed_before > 0) lines.push_back(fake_milliseconds);
        lines.push_back(fake_milliseconds);
    }
    EXPECT_GE(lines.size(), 40u);
    for (std::size_t first = 0; first < lines.size(); ++first) {
        const auto in_span = std::ranges::count_if(lines, [&](std::int64_t at) {
            return at >= lines[first] && at < lines[first] + 1000;
        });
        EXPECT_LE(in_span, 10) << "in the second from " << lines[first] << " ms";
    }
}

}  // namespace
