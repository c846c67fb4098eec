#include "desktop/login_item_calls.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

namespace hostlet::desktop {

struct LoginItemCalls::Shared {
    struct Answer {
        std::expected<bool, std::string> enabled;
        Clock::time_point ended;
        std::uint64_t changes_before;  // changes that had finished when its query began
    };

    std::mutex change;  // held while a change runs
    std::mutex query;   // held while a status query runs
    std::mutex state;   // guards what follows
    std::uint64_t changes_finished = 0;
    std::optional<Answer> last_answer;

    template <class Change>
    std::expected<void, std::string> run_change(Change&& change_login_items) {
        std::lock_guard one_at_a_time(change);
        auto changed = change_login_items();
        std::lock_guard lock(state);
        ++changes_finished;
        return changed;
    }
};

LoginItemCalls::LoginItemCalls(const LoginItemManager& manager)
    : manager_(&manager), shared_(std::make_shared<Shared>()) {}

std::expected<void, std::string> LoginItemCalls::enable() const {
    return shared_->run_change([this] { return manager_->enable(); });
}

std::expected<void, std::string> LoginItemCalls::disable() const {
    return shared_->run_change([this] { return manager_->disable(); });
}

std::expected<bool, std::string> LoginItemCalls::is_enabled(Clock::time_point asked_at) const {
    Shared& shared = *shared_;
    std::lock_guard one_at_a_time(shared.query);
    std::uint64_t changes_before = 0;
    {
        std::lock_guard lock(shared.state);
        const auto& last = shared.last_answer;
        if (last && last->ended >= asked_at && last->changes_before == shared.changes_finished) return last->enabled;
        changes_before = shared.changes_finished;
    }
    auto enabled = manager_->is_enabled();
    std::lock_guard lock(shared.state);
    shared.last_answer = Shared::Answer{enabled, Clock::now(), changes_before};
    return enabled;
}

}  // namespace hostlet::desktop
