#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include <boost/asio/post.hpp>

#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using hostlet::runtime::Runtime;

std::promise<std::string> reported;

void report(std::string_view what) noexcept { reported.set_value(std::string(what)); }

// A handler that throws (out of memory while it reads, say) is reported, and its loop goes on
// with the next handler instead of ending the process.
TEST(Runtime, AHandlerThatThrowsIsReportedAndItsLoopGoesOn) {
    Runtime& runtime = Runtime::shared();
    runtime.report_failures_to(&report);
    const auto loop = runtime.loops().front();
    boost::asio::post(loop, [] { throw std::runtime_error("out of luck"); });
    auto what = reported.get_future();
    ASSERT_EQ(what.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(what.get(), "out of luck");

    std::promise<void> ran;
    boost::asio::post(loop, [&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
