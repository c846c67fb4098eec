#include "http/http_server.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/listener.hpp"
#include "http/server_context.hpp"
#include "http/worker.hpp"
#include "logging/logger.hpp"

namespace hostlet::http {
namespace {

namespace asio = boost::asio;

constexpr std::string_view log_target = "hostlet::http";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// The server's own course: listening, then the shutdown with its grace and mercy periods.
// Everything here but `request_shutdown` runs on the control loop, the first one.
struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    Impl(Settings settings, Threads threads)
        : context(std::make_shared<ServerContext>(std::move(settings), std::move(threads.run_waiting))),
          loops(std::move(threads.loops)),
          control(loops.front()),
          listener(control),
          shutdown_signal(control, asio::steady_timer::time_point::max()),
          drained_signal(control) {}

    asio::awaitable<std::expected<void, std::string>> run();
    void start_workers();
    asio::awaitable<bool> drained_within(std::chrono::milliseconds period);
    void request_shutdown();

    const std::shared_ptr<ServerContext> context;
    const std::vector<LoopExecutor> loops;
    const LoopExecutor control;
    Listener listener;
    std::function<void()> on_listening;
    std::function<TlsContext()> load_tls;
    bool shutdown_requested = false;
    asio::steady_timer shutdown_signal;  // cancelled when a shutdown is requested
    asio::steady_timer drained_signal;   // cancelled when the last connection ends while draining
};

void Server::Impl::request_shutdown() {
    // Answers written from now on close their connections.
    context->draining = true;
    asio::post(control, [self = shared_from_this()] {
        if (std::exchange(self->shutdown_requested, true)) return;
        // At once, so that no connection is accepted in between.
        self->listener.close();
        self->shutdown_signal.cancel();
    });
}

void Server::Impl::start_workers() {
    for (const LoopExecutor& loop : loops) context->workers.push_back(std::make_unique<Worker>(loop, context));
    context->on_drained = [weak = weak_from_this()] {
        if (auto self = weak.lock()) asio::post(self->control, [self] { self->drained_signal.cancel(); });
    };
}

asio::awaitable<bool> Server::Impl::drained_within(std::chrono::milliseconds period) {
    if (context->connections.load() == 0) co_return true;
    drained_signal.expires_after(period);
    co_await drained_signal.async_wait(use_tuple);
    co_return context->connections.load() == 0;
}

asio::awaitable<std::expected<void, std::string>> Server::Impl::run() {
    auto self = shared_from_this();
    if (std::string collision = context->router.collisions(); !collision.empty()) co_return std::unexpected(collision);

    // Installed before the socket listens, so that a signal never finds the default action.
    asio::signal_set signals(control, SIGINT, SIGTERM);
    signals.async_wait([self](const boost::system::error_code& error, int) {
        if (!error) self->request_shutdown();
    });
    if (auto bound = listener.bind(context->settings.address, context->settings.port); !bound) {
        co_return std::unexpected("binding failed: " + bound.error());
    }
    if (on_listening) on_listening();
    if (load_tls) context->tls = load_tls();
    logging::info(log_target, "listening on http://", context->settings.address, ":", std::to_string(listener.port()));
    start_workers();
    // Round robin: each new connection goes to the next worker.
    std::size_t turn = 0;
    asio::co_spawn(control, listener.accept([self, turn]() mutable {
        const auto& workers = self->context->workers;
        Worker& worker = *workers[turn++ % workers.size()];
        return Listener::Destination{worker.loop(), [&worker](Socket socket) { worker.serve(std::move(socket)); }};
    }), asio::detached);

    if (!shutdown_requested) co_await shutdown_signal.async_wait(use_tuple);
    logging::info(log_target, "shutdown requested: draining connections");
    listener.close();
    boost::system::error_code ignored;
    signals.cancel(ignored);

    if (!co_await drained_within(context->settings.grace)) {
        for (const auto& worker : context->workers) worker->close_idle();
        if (!co_await drained_within(context->settings.mercy)) {
            for (const auto& worker : context->workers) worker->close_all();
        }
    }
    co_return std::expected<void, std::string>{};
}

Server::Server(Settings settings, Threads threads) : impl_(std::make_shared<Impl>(std::move(settings), std::move(threads))) {
    impl_->context->shutdown = ShutdownHandle([weak = std::weak_ptr<Impl>(impl_)] {
        if (auto self = weak.lock()) self->request_shutdown();
    });
}

Server::~Server() = default;
Server::Server(Server&&) noexcept = default;

Router& Server::router() { return impl_->context->router; }

Server& Server::mount(std::string_view base, std::vector<Route> routes) {
    router().mount(base, std::move(routes));
    return *this;
}

Server& Server::register_catcher(std::string_view base, Catcher catcher) {
    router().register_catcher(base, std::move(catcher));
    return *this;
}

Server& Server::attach(ResponseHook hook) {
    router().attach(std::move(hook));
    return *this;
}

Server& Server::on_listening(std::function<void()> hook) {
    impl_->on_listening = std::move(hook);
    return *this;
}

Server& Server::serve_tls(std::function<TlsContext()> load) {
    impl_->load_tls = std::move(load);
    return *this;
}

ShutdownHandle Server::shutdown_handle() const { return impl_->context->shutdown; }

asio::awaitable<std::expected<void, std::string>> Server::launch() {
    co_return co_await asio::co_spawn(impl_->control, impl_->run(), asio::use_awaitable);
}

}  // namespace hostlet::http
