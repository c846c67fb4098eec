#include "http/refusal_log.hpp"

#include <string>

#include "logging.hpp"
#include "util/rate_limiter.hpp"

namespace hostlet::http {
namespace {

constexpr std::string_view log_target = "hostlet::http";
constexpr std::uint32_t records_per_second = 10;

}  // namespace

void log_bad_request(std::string_view reason) noexcept {
    static util::RateLimiter limiter(records_per_second);
    const auto admission = limiter.admit();
    if (!admission.admitted) return;
    if (admission.suppressed_before > 0) {
        logging::error(log_target, std::to_string(admission.suppressed_before), " similar records suppressed");
    }
    logging::error(log_target, "Bad incoming request: ", reason);
}

}  // namespace hostlet::http
