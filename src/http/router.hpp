#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/request.hpp"

namespace hostlet::http {

// Handlers are plain synchronous functions.
using Handler = std::function<Outcome(const Request&)>;
using Catcher = std::function<Response(Status, const Request&)>;

// A check that a route makes before its handler, always on the worker that read the
// request: a status refuses the request with that status.
using Guard = std::function<std::optional<Status>(const Request&)>;

// Where a route's handler runs.
enum class Runs {
    // On the worker that read the request: for handlers that never wait for long.
    on_worker,
    // On a thread made for waiting (for a system process to end, say), while the worker
    // serves its other connections.
    on_waiting_pool,
};

struct Route {
    Verb method;
    std::string path;
    Handler handler;
    std::vector<Guard> guards = {};  // in order
    Runs runs = Runs::on_worker;
};

// A request admitted to a route whose handler runs on the waiting pool.
struct Deferred {
    const Route* route;
};

struct ResponseHook {
    std::string name;
    std::function<void(const Request&, Response&)> on_response;
};

// Turns a parsed request into its response: exact-path routing (HEAD served by the GET
// route), the route's guards, the catcher for error statuses, the common headers and the
// response hooks.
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

    // The answer to a parsed request, or why its framing or its target makes it no
    // request at all; everything runs on the calling thread.
    std::expected<Response, std::string> respond(const boost::beast::http::request_header<>& header,
                                                 const ShutdownHandle& shutdown) const;

    // What the worker that read a request can do alone: route it and take the route's
    // guards. Gives the answer, or the admitted request's route when its handler runs on
    // the waiting pool; `finish` then answers it there.
    std::variant<Response, Deferred> answer_or_defer(const Request& request) const;
    Response finish(Deferred deferred, const Request& request) const;

    // Both steps on the calling thread.
    Response dispatch(const Request& request) const;

    // The answer to bytes that are no request (400) or a request line too long to take
    // (414): the catcher's answer for "/", sent as is.
    Response unparsable(Status status, const ShutdownHandle& shutdown) const;

private:
    const Route* match(const Request& request) const;
    std::optional<Status> refusal(const Route& route, const Request& request) const;
    Response run(const Route& route, const Request& request) const;
    Response catch_status(Status status, const Request& request) const;
    // The common headers and the response hooks.
    Response finalize(Response response, const Request& request) const;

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
