#include "http/router.hpp"

#include <boost/beast/http/field.hpp>

#include "logging/logger.hpp"

namespace hostlet::http {
namespace {

namespace beast_http = boost::beast::http;

constexpr std::string_view log_target = "hostlet::http";

// Every answer says how long its body is, so that the connection can carry the next one.
void frame(Response& response) {
    if (response.find(beast_http::field::content_length) == response.end()) response.prepare_payload();
}

void set_if_absent(Response& response, std::string_view name, std::string_view value) {
    if (response.find(name) == response.end()) response.set(name, value);
}

// Asks browsers not to sniff content types, frame the answers or track the user.
ResponseHook protective_headers() {
    return {"Shield", [](const Request&, Response& response) {
                set_if_absent(response, "X-Content-Type-Options", "nosniff");
                set_if_absent(response, "X-Frame-Options", "SAMEORIGIN");
                set_if_absent(response, "Permissions-Policy", "interest-cohort=()");
            }};
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

std::string join(std::string_view base, std::string_view path) {
    std::string joined(base);
    if (joined.ends_with('/') && path.starts_with('/')) joined.pop_back();
    if (!joined.ends_with('/') && !path.starts_with('/')) joined += '/';
    return joined + std::string(path);
}

}  // namespace

std::string reason_phrase(unsigned code) {
    // Registered codes that Beast does not know.
    if (code == 103) return "Early Hints";
    if (code == 425) return "Too Early";
    const Status status = beast_http::int_to_status(code);
    // Codes that Beast knows but that no standard names.
    const bool non_standard = code == 444 || code == 499 || code == 599;
    if (status != Status::unknown && !non_standard) return std::string(beast_http::obsolete_reason(status));
    if (code >= 100 && code < 200) return "Informational";
    if (code >= 200 && code < 300) return "Success";
    if (code >= 300 && code < 400) return "Redirection";
    if (code >= 400 && code < 500) return "Client Error";
    if (code >= 500 && code < 600) return "Server Error";
    return "Unknown";
}

Response plain_error(Status status, std::string_view target) {
    const unsigned code = static_cast<unsigned>(status);
    Response response(status, 11);
    response.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::to_string(code) + " " + reason_phrase(code) + " (" + std::string(target) + ")";
    response.prepare_payload();
    return response;
}

Router::Router(std::string server_name) : server_name_(std::move(server_name)) { attach(protective_headers()); }

void Router::mount(std::string_view base, std::vector<Route> routes) {
    for (Route& route : routes) {
        route.path = join(base, route.path);
        routes_.push_back(std::move(route));
    }
}

void Router::register_catcher(std::string_view base, Catcher catcher) {
    catchers_.emplace_back(std::string(base), std::move(catcher));
}

void Router::attach(ResponseHook hook) { hooks_.push_back(std::move(hook)); }

std::string Router::collisions() const {
    for (std::size_t i = 0; i < routes_.size(); ++i) {
        for (std::size_t j = i + 1; j < routes_.size(); ++j) {
            if (routes_[i].method == routes_[j].method && routes_[i].path == routes_[j].path) {
                return "route collision: " + std::string(beast_http::to_string(routes_[i].method)) + " " +
                       routes_[i].path;
            }
        }
    }
    return {};
}

std::variant<Response, Deferred> Router::answer_or_defer(const Request& request) const {
    const Route* route = match(request);
    if (route == nullptr) return finalize(catch_status(Status::not_found, request), request);
    if (auto refused = refusal(*route, request)) return finalize(catch_status(*refused, request), request);
    if (route->waiting) return Deferred{route};
    return finalize(run(route->path, route->handler, request), request);
}

Response Router::finish(Deferred deferred, const Request& request) const {
    if (auto refused = refusal(*deferred.route, request)) return finalize(catch_status(*refused, request), request);
    return finalize(run(deferred.route->path, deferred.route->handler, request), request);
}

Response Router::too_late(Deferred deferred, const Request& request) const {
    const Route& route = *deferred.route;
    if (!route.waiting->late) return finalize(catch_status(Status::service_unavailable, request), request);
    return finalize(run(route.path, route.waiting->late, request), request);
}

Response Router::failed(Deferred deferred, const Request& request, const std::exception_ptr& failure) const {
    logging::error(log_target, "handler for ", deferred.route->path, " failed: ", describe(failure));
    return finalize(catch_status(Status::internal_server_error, request), request);
}

Response Router::finalize(Response response, const Request& request) const {
    response.version(11);
    frame(response);
    if (response.find(beast_http::field::server) == response.end()) response.set(beast_http::field::server, server_name_);
    for (const ResponseHook& hook : hooks_) hook.on_response(request, response);
    return response;
}

Response Router::unparsable(Status status, const ShutdownHandle& shutdown) const {
    const beast_http::fields no_headers;
    const Request root(Verb::get, "/", no_headers, state_, shutdown);
    Response response = catch_status(status, root);
    frame(response);
    return response;
}

const Route* Router::match(const Request& request) const {
    const Verb method = request.method() == Verb::head ? Verb::get : request.method();
    for (const Route& route : routes_) {
        if (route.method == method && route.path == request.path()) return &route;
    }
    return nullptr;
}

std::optional<Status> Router::refusal(const Route& route, const Request& request) const {
    try {
        for (const Guard& guard : route.guards) {
            if (auto refused = guard(request)) return refused;
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        logging::error(log_target, "guard for ", route.path, " failed: ", error.what());
        return Status::internal_server_error;
    }
}

Response Router::run(const std::string& path, const Handler& handler, const Request& request) const {
    try {
        Outcome outcome = handler(request);
        if (outcome) return std::move(*outcome);
        return catch_status(outcome.error(), request);
    } catch (const std::exception& error) {
        logging::error(log_target, "handler for ", path, " failed: ", error.what());
        return catch_status(Status::internal_server_error, request);
    }
}

Response Router::catch_status(Status status, const Request& request) const {
    const Catcher* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& [base, catcher] : catchers_) {
        if (request.path().starts_with(base) && (best == nullptr || base.size() > best_length)) {
            best = &catcher;
            best_length = base.size();
        }
    }
    if (best != nullptr) {
        try {
            return (*best)(status, request);
        } catch (const std::exception& error) {
            logging::error(log_target, "error catcher failed: ", error.what());
        }
    }
    return plain_error(status, request.target());
}

}  // namespace hostlet::http
