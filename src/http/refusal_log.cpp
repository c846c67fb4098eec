#include "http/refusal_log.hpp"

#include <string>

#include "logging/logger.hpp"
#include "util/rate_limiter.hpp"

namespace hostlet::http {
namespace {

constexpr std::string_view log_target = "hostlet::http";
constexpr std::uint32_t records_per_second = 10;

// Whether the limit lets a record through now; the count of those left out before it is
// written first.
bool admitted() noexcept {
    static util::RateLimiter limiter(records_per_second);
    const auto admission = limiter.admit();
    if (!admission.admitted) return false;
    if (admission.suppressed_before > 0) {
        logging::error(log_target, std::to_string(admission.suppressed_before), " similar records suppressed");
    }
    return true;
}

// Only a record that would be written takes a place under the limit: one that the level or the
// filter leaves out would otherwise crowd out those that would be written.
template <class... Parts>
void log_limited(logging::Level level, std::string_view target, const Parts&... parts) noexcept {
    if (logging::passes(level, target) && admitted()) logging::log(level, target, parts...);
}

template <class... Parts>
void log_limited(const Parts&... parts) noexcept {
    log_limited(logging::Level::error, log_target, parts...);
}

}  // namespace

void log_bad_request(std::string_view reason) noexcept { log_limited("Bad incoming request: ", reason); }

void log_connection_failure(std::string_view what) noexcept {
    log_limited("connection closed after a failure: ", what);
}

void log_accept_failure(std::string_view reason) noexcept { log_limited("failed to accept connections: ", reason); }

void log_failed_handshake(std::string_view reason) noexcept {
    log_limited(logging::Level::debug, logging::app_target, "TLS handshake failed: ", reason);
}

void log_no_thread(std::string_view lane, std::string_view reason) noexcept {
    log_limited("a job of the ", lane, " lane was answered without running: ", reason);
}

}  // namespace hostlet::http
