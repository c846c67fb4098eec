#include "desktop/login_items/login_item_calls.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hostlet::desktop {

struct LoginItemCalls::Shared : std::enable_shared_from_this<Shared> {
    struct Answer {
        std::expected<bool, std::string> enabled;
        Clock::time_point ended;
        std::uint64_t changes_before;  // changes that had finished when its query began
    };

    Shared(LoginItemManager manager_, runtime::RunWaiting run_waiting_)
        : manager(std::move(manager_)), run_waiting(std::move(run_waiting_)) {}

    const LoginItemManager manager;
    const runtime::RunWaiting run_waiting;
    std::mutex change;  // held while a change runs
    std::mutex state;   // guards what follows
    std::condition_variable query_ended;
    bool query_running = false;
    std::uint64_t changes_finished = 0;
    std::optional<Answer> last_answer;
    std::optional<bool> last_known;

    template <class Change>
    std::expected<void, std::string> run_change(Change&& change_login_items, bool enabled_after) {
        std::lock_guard one_at_a_time(change);
        auto changed = change_login_items();
        std::lock_guard lock(state);
        ++changes_finished;
        if (changed) last_known = enabled_after;
        return changed;
    }

    // Whether the last answer serves a caller who asked at `asked_at`; `state` is held.
    bool answers(Clock::time_point asked_at) const {
        return last_answer && last_answer->ended >= asked_at && last_answer->changes_before == changes_finished;
    }

    // Starts a query where queries run; `lock` holds `state`. Should it not start there, the
    // caller runs it, so that it runs at all.
    void start_query(std::unique_lock<std::mutex>& lock) {
        query_running = true;
        auto query = [self = shared_from_this(), changes_before = changes_finished] {
            self->finish_query(self->manager.is_enabled(), changes_before);
        };
        lock.unlock();
        if (!run_waiting(runtime::Lane{std::string(status_query_lane), 1}, query)) query();
        lock.lock();
    }

    void finish_query(std::expected<bool, std::string> enabled, std::uint64_t changes_before) {
        {
            std::lock_guard lock(state);
            // A change that finished while the query ran may have made its answer stale.
            if (enabled && changes_before == changes_finished) last_known = *enabled;
            last_answer = Answer{std::move(enabled), Clock::now(), changes_before};
            query_running = false;
        }
        query_ended.notify_all();
    }
};

LoginItemCalls::LoginItemCalls(LoginItemManager manager, runtime::RunWaiting run_waiting)
    : shared_(std::make_shared<Shared>(std::move(manager), std::move(run_waiting))) {}

std::expected<void, std::string> LoginItemCalls::enable() const {
    return shared_->run_change([this] { return shared_->manager.enable(); }, true);
}

std::expected<void, std::string> LoginItemCalls::disable() const {
    return shared_->run_change([this] { return shared_->manager.disable(); }, false);
}

std::optional<std::expected<bool, std::string>> LoginItemCalls::is_enabled(Clock::time_point asked_at,
                                                                             Clock::time_point answer_by) const {
    Shared& shared = *shared_;
    std::unique_lock lock(shared.state);
    while (!shared.answers(asked_at)) {
        if (!shared.query_running) {
            shared.start_query(lock);
        } else if (shared.query_ended.wait_until(lock, answer_by) == std::cv_status::timeout &&
                   !shared.answers(asked_at)) {
            return std::nullopt;
        }
    }
    return shared.last_answer->enabled;
}

std::optional<bool> LoginItemCalls::last_known() const {
    std::lock_guard lock(shared_->state);
    return shared_->last_known;
}

}  // namespace hostlet::desktop
