#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "desktop/login_item_manager.hpp"

namespace hostlet::desktop {

// The login-item manager as the agent's many callers share it, so that waiting on the system
// never multiplies: a status query answers every caller who asked while it ran, and changes
// run one at a time. Each operation runs the system's command on the calling thread.
class LoginItemCalls {
public:
    using Clock = std::chrono::steady_clock;

    explicit LoginItemCalls(const LoginItemManager& manager);

    std::expected<void, std::string> enable() const;
    std::expected<void, std::string> disable() const;

    // Whether the agent starts at login: the answer of a query that was still running at
    // `asked_at` or began later, when no enable or disable has finished since that query
    // began; otherwise a new query's. Queries run one at a time, so callers who ask while one
    // runs wait for its answer.
    std::expected<bool, std::string> is_enabled(Clock::time_point asked_at) const;

private:
    struct Shared;

    const LoginItemManager* manager_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace hostlet::desktop
