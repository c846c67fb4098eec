#pragma once

// The agent listens before it registers its login item, and logs "App Ready!" once the
// registration is over. Tests that look at the registration, or whose requests must not
// race it, wait for that record.

#include <stdexcept>

#include "agent.hpp"

namespace hostlet::e2e {

inline void wait_until_ready(Agent& agent) {
    agent.wait_until_listening();
    if (!agent.wait_for_log(record("app", "INFO", "App Ready!"), 15s))
        throw std::runtime_error("\"App Ready!\" was never logged:\n" + agent.log_text());
}

}  // namespace hostlet::e2e
