#include "http/refusal_log.hpp"

#include <string>

#include "logging.hpp"
#include "util/rate_limiter.hpp"

namespace hostlet::http {
namespace {

constexpr std::string_view log_target = "hostlet::http";
constexpr std::uint32_t records_per_second = 10;

void log_limited(std::string_view what, std::string_view detail) noexcept {
    static util::RateLimiter limiter(records_per_second);
    const auto admission = limiter.admit();
    if (!admission.admitted) return;
    if (admission.suppressed_before > 0) {
        logging::error(log_target, std::to_string(admission.suppressed_before), " similar records suppressed");
    }
    logging::error(log_target, what, detail);
}

}  // namespace

void log_bad_request(std::string_view reason) noexcept { log_limited("Bad incoming request: ", reason); }

void log_connection_failure(std::string_view what) noexcept {
    log_limited("connection closed after a failure: ", what);
}

void log_accept_failure(std::string_view reason) noexcept { log_limited("failed to accept connections: ", reason); }

}  // namespace hostlet::http
