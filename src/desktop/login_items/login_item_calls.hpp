#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/login_items/login_item_manager.hpp"
#include "runtime/executor.hpp"

namespace hostlet::desktop {

// The login-item manager as the agent's many callers share it, so that waiting on the system
// never multiplies: a status query answers every caller who asked while it ran, and changes
// run one at a time. A change runs the system's command on the calling thread; a status query
// runs away from its callers, so that a caller who cannot wait for it need not.
class LoginItemCalls {
public:
    using Clock = std::chrono::steady_clock;

    // Queries run through `run_waiting` in a lane of their own, `status_query_lane`, with one
    // thread: they run one at a time anyway. When one cannot start there, the caller runs it
    // itself, so that it runs at all.
    LoginItemCalls(LoginItemManager manager, runtime::RunWaiting run_waiting);

    static constexpr std::string_view status_query_lane = "login-item status query";

    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const;

    // Whether the agent starts at login: the answer of a query that was still running at
    // `asked_at` or began later, when no enable or disable has finished since that query
    // began; otherwise a new query's. Queries run one at a time. None when that answer is
    // not there by `answer_by`: the query runs on, and its answer serves later callers.
    std::optional<std::expected<bool, std::string>> is_enabled(Clock::time_point asked_at,
                                                                Clock::time_point answer_by) const;

    // The status this process learned last, from a query's answer or from an enable or a
    // disable that succeeded; none before it has learned any.
    std::optional<bool> last_known() const;

private:
    struct Shared;

    std::shared_ptr<Shared> shared_;
};

}  // namespace hostlet::desktop
