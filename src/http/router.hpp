#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/request.hpp"

namespace hostlet::http {

// Handlers run synchronously on the worker that read the request.
using Handler = std::function<Outcome(const Request&)>;
using Catcher = std::function<Response(Status, const Request&)>;

struct Route {
    Verb method;
    std::string path;
    Handler handler;
};

struct ResponseHook {
    std::string name;
    std::function<void(const Request&, Response&)> on_response;
};

// Turns a parsed request into its response: exact-path routing (HEAD served by the GET
// route), the catcher for error statuses, the common headers and the response hooks.
class Router {
public:
    explicit Router(std::string server_name);

    void mount(std::string_view base, std::vector<Route> routes);
    void register_catcher(std::string_view base, Catcher catcher);
    void attach(ResponseHook hook);
    util::TypeMap& state() { return state_; }
    const util::TypeMap& state() const { return state_; }

    // Two routes for the same method and path, as a printable text; empty when there are none.
    std::string collisions() const;

    template <class T>
    void manage(T value) {
        state_.insert(std::move(value));
    }

    // The answer to a parsed request, or why its target makes it no request at all.
    std::expected<Response, std::string> respond(const boost::beast::http::request_header<>& header,
                                                 const ShutdownHandle& shutdown) const;

    Response dispatch(const Request& request) const;

    // The answer to a request that could not be parsed: the catcher's 400 for "/", sent as is.
    Response bad_request(const ShutdownHandle& shutdown) const;

private:
    Response route(const Request& request) const;
    Response catch_status(Status status, const Request& request) const;

    std::string server_name_;
    std::vector<Route> routes_;
    std::vector<std::pair<std::string, Catcher>> catchers_;
    std::vector<ResponseHook> hooks_;
    util::TypeMap state_;
};

// "<code> <reason> (<target>)" as plain text: the framework's own catcher.
Response plain_error(Status status, std::string_view target);

// The standard reason phrase of a status, or the name of its class.
std::string reason_phrase(unsigned code);

}  // namespace hostlet::http
