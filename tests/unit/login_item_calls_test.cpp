#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "desktop/login_items/login_item_calls.hpp"
#include "runtime/runtime.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using hostlet::desktop::LoginItem;
using hostlet::desktop::LoginItemCalls;
using hostlet::desktop::LoginItemManager;
using hostlet::desktop::LoginItems;
using hostlet::runtime::Lane;
using hostlet::runtime::Runtime;
using hostlet::runtime::Withdraw;
using hostlet::testing::TempDir;
using hostlet::testing::outcome;
using hostlet::testing::write_script;
using Clock = LoginItemCalls::Clock;

// A login-items list whose status queries answer with what the list held when they began, once
// the test opens the gate; changes go through at once.
class GatedLoginItems final : public LoginItems {
public:
    std::expected<void, std::string> add(const LoginItem&) const override { return set(true); }
    std::expected<void, std::string> remove(const LoginItem&) const override { return set(false); }

    std::expected<bool, std::string> contains(const LoginItem&) const override {
        std::unique_lock lock(mutex_);
        const bool answer = enabled_;
        ++queries_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return answer;
    }

    // Whether `count` queries have begun within a few seconds.
    bool queries_began(int count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return queries_ >= count; });
    }
    int queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    void open() const {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::expected<void, std::string> set(bool enabled) const {
        std::lock_guard lock(mutex_);
        enabled_ = enabled;
        return {};
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool enabled_ = false;
    mutable bool open_ = false;
    mutable int queries_ = 0;
};

class LoginItemCallsTest : public ::testing::Test {
protected:
    LoginItemCallsTest() : items_(std::make_shared<GatedLoginItems>()), calls_(manager(), Runtime::shared().run_waiting()) {}

    LoginItemManager manager() const {
        write_script(dir_ / "hostlet", "");
        auto manager = LoginItemManager::create("MorvexHostlet", (dir_ / "hostlet").string(), items_);
        if (!manager) throw std::runtime_error(manager.error());
        return *manager;
    }

    // Lets every query end, so that none is left waiting when the test ends.
    ~LoginItemCallsTest() override { items_->open(); }

    // The answer for a caller who asked at `asked_at` and waits until `answer_by`.
    std::string answer_for(Clock::time_point asked_at, Clock::time_point answer_by) const {
        const auto enabled = calls_.is_enabled(asked_at, answer_by);
        return enabled ? outcome(*enabled) : "none in time";
    }
    // The same for a caller who waits a few seconds at most.
    std::string answer_for(Clock::time_point asked_at) const { return answer_for(asked_at, Clock::now() + 5s); }
    // The same for a caller who cannot wait at all.
    std::string answer_at_once() const { return answer_for(Clock::now(), Clock::now()); }

    TempDir dir_;
    std::shared_ptr<GatedLoginItems> items_;
    LoginItemCalls calls_;
};

TEST_F(LoginItemCallsTest, CallersWhoCannotWaitAreToldNoneAndTheSharedQueryServesThoseWhoCan) {
    ASSERT_EQ(outcome(calls_.enable()), "ok");
    const auto asked = Clock::now();
    EXPECT_EQ(answer_for(asked, asked), "none in time");
    ASSERT_TRUE(items_->queries_began(1));
    EXPECT_EQ(answer_at_once(), "none in time");
    EXPECT_EQ(calls_.last_known(), true);  // from the enable

    items_->open();
    EXPECT_EQ(answer_for(asked), "true");
    EXPECT_EQ(items_->queries(), 1);  // every caller shared the one query
    // A caller who asks once it has ended gets a query of its own.
    EXPECT_EQ(answer_for(Clock::now()), "true");
    EXPECT_EQ(items_->queries(), 2);
}

TEST_F(LoginItemCallsTest, TheLastStatusKnownComesFromQueriesAndChanges) {
    EXPECT_EQ(calls_.last_known(), std::nullopt);
    const auto asked = Clock::now();
    EXPECT_EQ(answer_for(asked, asked), "none in time");
    EXPECT_EQ(calls_.last_known(), std::nullopt);  // nothing learned while the query runs
    items_->open();
    EXPECT_EQ(answer_for(asked), "false");
    EXPECT_EQ(calls_.last_known(), false);

    ASSERT_EQ(outcome(calls_.enable()), "ok");
    EXPECT_EQ(calls_.last_known(), true);
    ASSERT_EQ(outcome(calls_.disable()), "ok");
    EXPECT_EQ(calls_.last_known(), false);
}

// A query that began before a change ended may have seen the list before it: its answer
// serves nobody.
TEST_F(LoginItemCallsTest, AChangeThatEndsWhileAQueryRunsOutdatesItsAnswer) {
    const auto asked = Clock::now();
    EXPECT_EQ(answer_for(asked, asked), "none in time");
    ASSERT_TRUE(items_->queries_began(1));  // it saw the list without the entry
    ASSERT_EQ(outcome(calls_.enable()), "ok");

    items_->open();
    EXPECT_EQ(answer_for(asked), "true");  // from a second query
    EXPECT_EQ(items_->queries(), 2);
}

}  // namespace

namespace {

// Where no query can start away from the caller, the caller runs it: even one who cannot wait gets its answer.
TEST_F(LoginItemCallsTest, AQueryThatCannotStartElsewhereRunsOnItsCaller) {
    items_->open();
    int sent = 0;
    const LoginItemCalls calls(manager(), [&sent](const Lane&, std::function<void()>) -> std::expected<Withdraw, std::string> {
        ++sent;
        return std::unexpected("no thread could be made");
    });
    const auto now = Clock::now();
    const auto enabled = calls.is_enabled(now, now);
    ASSERT_TRUE(enabled.has_value());
    EXPECT_EQ(outcome(*enabled), "false");
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(items_->queries(), 1);
}

}  // namespace
