#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/executor.hpp"
#include "http/request.hpp"

namespace hostlet::http {

// Handlers are plain synchronous functions.
using Handler = std::function<Outcome(const Request&)>;
using Catcher = std::function<Response(Status, const Request&)>;

// A check that a route makes before its handler, always on the worker that read the
// request: a status refuses the request with that status.
using Guard = std::function<std::optional<Status>(const Request&)>;

// How a route whose handler waits for long (for a system process to end, say) runs: on a
// thread made for waiting, in the route's lane, while the worker serves its other
// connections. The guards are taken again when the job starts, since what they judge may
// have changed while it was queued; a job whose client has gone by then never starts.
struct Waiting {
    Lane lane;
    // A job that has not started this long after it was queued never starts: `late`
    // answers instead, on the worker. None: it waits as long as it takes.
    std::optional<std::chrono::milliseconds> start_within = std::nullopt;
    // Also answers a job that could not start at all (no thread could be made for it); 503
    // Service Unavailable when the route has none.
    Handler late = nullptr;
    // Told, on the worker, of a job that never started because its client had gone.
    std::function<void(const Request&)> client_gone = nullptr;
};

struct Route {
    Verb method;
    std::string path;
    Handler handler;
    std::vector<Guard> guards = {};  // in order
    // None: the handler runs on the worker that read the request, so it must never wait for long.
    std::optional<Waiting> waiting = std::nullopt;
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

    // What the worker that read a request can do alone: route it and take the route's
    // guards. Gives the answer, or the admitted request's route when its handler runs on
    // the waiting pool; `finish` then takes the guards again and answers it there, unless
    // it did not start in time, when `too_late` answers it instead. A job that ended by an
    // exception that `finish` could not answer for is answered by `failed`: 500.
    std::variant<Response, Deferred> answer_or_defer(const Request& request) const;
    Response finish(Deferred deferred, const Request& request) const;
    Response too_late(Deferred deferred, const Request& request) const;
    Response failed(Deferred deferred, const Request& request, const std::exception_ptr& failure) const;

    // The answer to bytes that are no request (400) or a request line too long to take
    // (414): the catcher's answer for "/", sent as is.
    Response unparsable(Status status, const ShutdownHandle& shutdown) const;

private:
    const Route* match(const Request& request) const;
    std::optional<Status> refusal(const Route& route, const Request& request) const;
    Response run(const std::string& path, const Handler& handler, const Request& request) const;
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
