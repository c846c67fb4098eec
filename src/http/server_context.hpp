#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "http/executor.hpp"
#include "http/router.hpp"
#include "http/settings.hpp"
#include "http/shutdown.hpp"
#include "http/tls_context.hpp"
#include "http/worker.hpp"

namespace hostlet::http {

// What the parts of one server share. Fixed before the server listens, but for the two
// atomics, which any worker may touch.
struct ServerContext {
    ServerContext(Settings settings_, RunWaiting run_waiting_)
        : settings(std::move(settings_)), router(settings.server_name), run_waiting(std::move(run_waiting_)) {}

    const Settings settings;
    Router router;
    ShutdownHandle shutdown;
    const RunWaiting run_waiting;
    std::vector<std::unique_ptr<Worker>> workers;
    // Set once the server is bound, before it accepts a connection; none: plain HTTP only.
    TlsContext tls;

    // Set once a shutdown has begun: answers written from then on close their connections.
    std::atomic<bool> draining{false};
    // Connections accepted and not yet ended, on all workers.
    std::atomic<std::size_t> connections{0};
    // The most connections held at once since freed memory was last given back.
    std::atomic<std::size_t> peak_connections{0};
    // Called on the worker where the last connection ended, once draining.
    std::function<void()> on_drained;

    // Counts a connection's start.
    void connection_started();
    // Counts a connection's end. When a burst of connections has passed, the memory they took
    // goes back to the system.
    void connection_ended();
};

}  // namespace hostlet::http
